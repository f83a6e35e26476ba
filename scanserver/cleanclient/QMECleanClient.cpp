/*
 * Sorts scan results into clean-up tasks and runs them one after another on a serial queue. A
 * result is either answered at once or turned into a task under the current configuration, put at
 * the end of the list and followed by a scheduled pass. The pass takes tasks from the front, lets
 * each work through the shared proxy and reply, and tells the delegate when nothing is left.
 * Configuration, proxy, scan client and task list have separate mutexes, and the pass holds none
 * of them while a task works or replies.
 */
#include "scanserver/cleanclient/QMECleanClient.h"

#include <exception>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/scandefinition/ScanOptions.h"
#include "foundation/threat/ThreatDetail.h"
#include "foundation/xpc/QueueRelease.h"
#include "scanserver/cleanclient/CleanRecord.h"
#include "scanserver/cleanclient/StandardizedPath.h"

using platform::Dictionary;
using platform::MutexLock;
using platform::Value;

namespace {

constexpr const char* kTag = "clean client";

// Runs one step of a task; a failure is logged and ends only that step.
template <class Step>
void runGuarded(const QMECleanTask& task, const char* what, Step step) {
  // A throw that got past here would skip the pass's decrement of cleaning_ and leave active()
  // true for good.
  try {
    step();
  } catch (const std::exception& error) {
    quarix_diagnostics(kTag, "%s for '%s' failed: %s", what, task.path().c_str(), error.what());
  } catch (...) {
    quarix_diagnostics(kTag, "%s for '%s' failed", what, task.path().c_str());
  }
}

std::string textValue(const Dictionary& d, std::string_view key) {
  const Value* v = d.find(key);
  // A value of another type counts as missing; both give an empty text.
  return v && v->isString() ? *v->asString() : std::string();
}

}  // namespace

std::shared_ptr<QMECleanClient> QMECleanClient::create(std::weak_ptr<QMECleanClientDelegate> delegate,
                                                       Dictionary config, Dictionary scanConfig,
                                                       Makers makers) {
  // make_shared needs a public constructor, and the Token keeps outsiders from calling it. Shared
  // ownership is required because makeTask uses shared_from_this.
  return std::make_shared<QMECleanClient>(Token(), std::move(delegate), std::move(config),
                                          std::move(scanConfig), std::move(makers));
}

QMECleanClient::QMECleanClient(Token, std::weak_ptr<QMECleanClientDelegate> delegate, Dictionary config,
                               Dictionary scanConfig, Makers makers)
    : delegate_(std::move(delegate)),
      makers_(std::move(makers)),
      config_(std::move(config)),
      scanConfig_(std::move(scanConfig)),
      processQueue_(std::make_unique<platform::SerialQueue>("com.quarix.cleanclient.queue")) {
  if (!makers_.scanClient) makers_.scanClient = cleanclient::registeredScanClientFactory();
  // Bounded: a clean daemon that never comes must not keep the threat from
  // being reported and stored.
  if (!makers_.cleanProxy)
    makers_.cleanProxy = [] { return std::make_unique<QMECleanProxy>(QMECleanProxy::configuredTimeout()); };
}

QMECleanClient::~QMECleanClient() {
  // The last reference may go at the end of a pass, on the queue itself.
  foundation::releaseQueue(processQueue_);
}

void QMECleanClient::configure(Dictionary config) {
  MutexLock lock(configMutex_);
  config_ = std::move(config);
}

void QMECleanClient::configureScan(Dictionary scanConfig) {
  // Taken before configMutex_, the same order as in scan(). Holding it over both steps means a
  // client being made by a rescan either reads the new configuration or is given it below; it
  // cannot be left with the old one.
  MutexLock scanLock(scanClientMutex_);
  {
    MutexLock lock(configMutex_);
    scanConfig_ = scanConfig;
  }
  if (scanClient_) scanClient_->configure(scanConfig);
}

Dictionary QMECleanClient::configuration() const {
  MutexLock lock(configMutex_);
  return config_;
}

Dictionary QMECleanClient::scanConfiguration() const {
  MutexLock lock(configMutex_);
  return scanConfig_;
}

void QMECleanClient::setFileOwner(std::optional<CleanDOwner> owner) {
  MutexLock lock(configMutex_);
  fileOwner_ = owner;
}

std::optional<CleanDOwner> QMECleanClient::fileOwner() const {
  MutexLock lock(configMutex_);
  return fileOwner_;
}

bool QMECleanClient::willClean() const {
  return textValue(configuration(), foundation::scanThreatAction) != foundation::scanThreatActionLog;
}

std::string QMECleanClient::moveDestination() const {
  return standardizedResolvedPath(textValue(configuration(), foundation::scanThreatMoveFolder));
}

bool QMECleanClient::active() const {
  MutexLock lock(tasksMutex_);
  // The list alone is not enough: the running task has already left it. This is therefore still
  // true inside a task's own reply.
  return cleaning_ > 0 || !tasks_.empty();
}

std::optional<Dictionary> QMECleanClient::scan(const std::string& path) {
  std::shared_ptr<cleanclient::QMEScanClient> client;
  {
    MutexLock lock(scanClientMutex_);
    // Made at the first rescan and configured before use. If the factory returns null, the next
    // rescan tries again.
    if (!scanClient_ && makers_.scanClient) {
      scanClient_ = makers_.scanClient();
      if (scanClient_) scanClient_->configure(scanConfiguration());
    }
    // Copied so that the rescan runs outside the lock; otherwise configureScan would wait for the
    // whole scan. The client can thus be configured while it is scanning.
    client = scanClient_;
  }
  if (!client) {
    quarix_diagnostics(kTag, "no scan client to rescan '%s'", path.c_str());
    return std::nullopt;
  }
  return client->scan(path);
}

void QMECleanClient::add(const Dictionary& result, const std::string& path, QMECleanReply reply) {
  using namespace cleanrecord;
  quarix_diagnostics(kTag, "report/cleanup for threat %s (%s) - '%s'", textOf(result, kScanThreatKey).c_str(),
                     textOf(result, kScanThreatLongnameKey).c_str(), path.c_str());
  const int code = intOf(result, kScanResultKey);
  // Only the low 12 bits count: 4638 (0x121E) masks to 0x21E, which is 542.
  const bool outdated = (static_cast<unsigned>(code) & 0xFFFu) == kOutdatedDataCode;
  // As unsigned, a negative code becomes a huge number (-1 turns into 4294967295 with 32 bits), so
  // one comparison rejects codes below 0 as well as those above the limit.
  if (code == kResultClean || static_cast<unsigned>(code) > static_cast<unsigned>(kScanResultUnsupported) ||
      outdated) {
    if (outdated) {
      if (auto delegate = delegate_.lock()) delegate->virusDataIsOutdated();
    }
    if (reply) reply(std::nullopt, std::nullopt, std::nullopt);
    return;
  }
  auto task = makeTask(result, path, std::move(reply));
  {
    MutexLock lock(tasksMutex_);
    tasks_.push_back(std::move(task));
  }
  // Scheduled after the task is in the list; the other way round, the pass could find the list
  // empty and leave the task waiting.
  schedulePass();
}

std::unique_ptr<QMECleanTask> QMECleanClient::makeTask(const Dictionary& result, const std::string& path,
                                                       QMECleanReply reply) {
  using namespace foundation;
  // Weak because this client owns the queued tasks; a strong reference back would keep both alive.
  std::weak_ptr<QMECleanTaskDelegate> self =
      std::static_pointer_cast<QMECleanTaskDelegate>(shared_from_this());
  // Issues are only reported. They return before the proxy is made, so until the first threat the
  // pass hands its tasks a null proxy.
  if (cleanrecord::intOf(result, kScanResultKey) != kScanResultThreat)
    return std::make_unique<QMECleanTask>(self, result, path, std::move(reply));

  {
    MutexLock lock(proxyMutex_);
    if (!cleanProxy_) cleanProxy_ = makers_.cleanProxy();
  }
  // One copy serves all the choices below, so a configure() on another thread cannot mix the
  // action of one configuration with the failure action of another.
  const Dictionary config = configuration();
  // This class follows its own switch and ignores the general action: with action delete and the
  // switch off, it is only reported. When cleaning fails, no move or delete follows.
  if (cleanrecord::intOf(result, kScanThreatClassKey) == kQUMThreatClassPUA) {
    if (cleanrecord::flagOf(config, scanOptionRemovePUA))
      return std::make_unique<QMECleanTaskClean>(self, result, path, nullptr, std::move(reply));
    return std::make_unique<QMECleanTask>(self, result, path, std::move(reply));
  }
  const std::string action = textValue(config, scanThreatAction);
  if (action == scanThreatActionCleanup) {
    // The follow-up is built without a reply, since the caller's goes to the cleaning task. A
    // failure action other than delete or move leaves it null.
    const std::string failed = textValue(config, scanThreatCleanupFailedAction);
    std::unique_ptr<QMECleanTask> followUp;
    if (failed == scanThreatActionDelete) {
      followUp = std::make_unique<QMECleanTaskDelete>(self, result, path);
    } else if (failed == scanThreatActionMove) {
      followUp = std::make_unique<QMECleanTaskMove>(self, result, path);
    }
    return std::make_unique<QMECleanTaskClean>(self, result, path, std::move(followUp), std::move(reply));
  }
  if (action == scanThreatActionMove)
    return std::make_unique<QMECleanTaskMove>(self, result, path, std::move(reply));
  if (action == scanThreatActionDelete)
    return std::make_unique<QMECleanTaskDelete>(self, result, path, std::move(reply));
  // A missing or unknown action ends here too, as report only.
  return std::make_unique<QMECleanTask>(self, result, path, std::move(reply));
}

void QMECleanClient::schedulePass() {
  // A scheduled pass does not keep the client alive; if the client is gone by then, the block does
  // nothing.
  std::weak_ptr<QMECleanClient> weak = weak_from_this();
  processQueue_->async([weak] {
    if (auto self = weak.lock()) self->processPass();
  });
}

void QMECleanClient::processPass() {
  // One pass empties the whole list. If three results are added before the first pass runs, it
  // handles all three, and the other two passes find nothing and each report done again.
  for (;;) {
    std::unique_ptr<QMECleanTask> task;
    {
      MutexLock lock(tasksMutex_);
      if (tasks_.empty()) break;
      quarix_diagnostics(kTag, "%d outstanding tasks, %d in progress", static_cast<int>(tasks_.size()),
                         cleaning_);
      // Raised under the same lock that removes the task, so active() cannot see a moment with
      // neither.
      ++cleaning_;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    std::shared_ptr<QMECleanProxy> proxy;
    {
      MutexLock lock(proxyMutex_);
      proxy = cleanProxy_;
    }
    // The caller hears back even when the work broke off (out of memory).
    runGuarded(*task, "clean task", [&] { task->action(proxy.get()); });
    runGuarded(*task, "reply", [&] { task->respond(); });
    // Declared after the task, so it is released first; the task and whatever its reply holds are
    // destroyed outside the mutex.
    MutexLock lock(tasksMutex_);
    --cleaning_;
  }
  // A task added since the loop ended has its own pass scheduled, and that pass will report done.
  if (active()) return;
  quarix_diagnostics(kTag, "no outstanding tasks");
  // No mutex is held here, so the delegate may add further results from this call.
  if (auto delegate = delegate_.lock()) {
    try {
      delegate->cleanerIsDone();
    } catch (const std::exception& error) {
      quarix_diagnostics(kTag, "cleanerIsDone failed: %s", error.what());
    }
  }
}
