/*
 * Runs a vendor update download on a background thread and reports it through delegate calls on
 * the main loop. startDownload stores a detected proxy and hands the job to the process's library
 * thread, where startBackgroundJob drives the updater; progress messages come back through
 * downloadProgressCallbackForWrapper and are posted by the relay. Wrapper and thread share the
 * job, while posted calls hold just the relay, so the session can end with calls still waiting.
 * The job's state goes from 0 to 1 at a start and back to 0 when the run ends. A cancel sets a
 * flag that the next progress callback and the final report read.
 */
#include "updated/vendor/UpdaterWrapper.h"

#include <exception>
#include <functional>
#include <string_view>
#include <system_error>
#include <thread>

#include "foundation/logger/Logger.h"
#include "platform/core/Mutex.h"
#include "platform/http/ReadStream.h"
#include "platform/system/ThreadName.h"
#include "platform/text/Format.h"
#include "updated/vendor/SystemProxy.h"
#include "updated/vendor/VendorSettings.h"

namespace refresh::vendor {
namespace {

// The process's library thread. The library keeps process-wide tables (the
// redirect table, the source registry) and its start and end, so a job
// starts only once the previous one's thread, and with it its session, has
// ended; a cancelled job may still be winding down when the next is asked for.
class LibraryThread {
 public:
  static LibraryThread& process() {
    static LibraryThread gate;
    return gate;
  }
  // Runs at process exit, as the gate is a function-local static. A std::thread destroyed while
  // still joinable would terminate the process.
  ~LibraryThread() {
    platform::MutexLock lock(mutex_);
    if (thread_.joinable()) thread_.join();
  }
  void join() QX_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    // After a join the thread is no longer joinable, so a repeated call returns at once.
    if (thread_.joinable()) thread_.join();
  }
  // Blocks the caller until the previous body has returned, holding the mutex meanwhile so that a
  // second caller queues behind it. The join must come first, since assigning to a joinable
  // std::thread terminates the process. A body must not call start or join, as it would wait for
  // its own thread.
  void start(std::function<void()> body) QX_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread(std::move(body));
  }

 private:
  platform::Mutex mutex_;
  std::thread thread_ QX_GUARDED_BY(mutex_);
};

}  // namespace

void UpdaterWrapper::waitForLibraryThread() { LibraryThread::process().join(); }

// What the calls posted to the main loop share; never the session, so that
// a late call cannot keep it open.
struct Relay : std::enable_shared_from_this<Relay> {
  Relay(std::shared_ptr<UpdaterWrapperDelegate> d, platform::RunLoopRef loop)
      : delegate(std::move(d)), main(std::move(loop)) {}

  // Runs `work` on the main loop, in the order posted.
  void post(std::function<void(Relay&)> work) {
    main.post([self = shared_from_this(), work = std::move(work)] {
      // An exception ends here and is logged; otherwise it would travel up into the main loop that
      // runs the closure.
      try {
        work(*self);
      } catch (const std::exception& e) {
        QUARIX_LOG(platform::ASL_LEVEL_ERR, "Update delegate failed: %s", e.what());
      } catch (...) {
        QUARIX_LOG(platform::ASL_LEVEL_ERR, "Update delegate failed");
      }
    });
  }
  void receivedDownloadMetadataStart() {
    post([](Relay& r) {
      // exchange returns the old value, so the delegate hears of this start at most once per
      // relay, however many matching messages arrive. The flag turns true when the posted call
      // runs, not when it is posted.
      if (!r.metaDataStart.exchange(true)) r.delegate->updaterDidStartDownloadMetaData();
    });
  }
  void receivedDownloadStartWithTotalSize(long total) {
    post([total](Relay& r) {
      if (!r.downloadStart.exchange(true)) r.delegate->updaterDidStartDownload(total);
    });
  }
  void receivedRetailStart() {
    post([](Relay& r) {
      if (!r.retailStart.exchange(true)) r.delegate->updaterDidStartRetail();
    });
  }
  void receivedProgress(long amount) {
    post([amount](Relay& r) { r.delegate->updaterDidUpdateProgress(amount); });
  }
  void downloadFinish(bool done, std::string details) {
    post([done, details = std::move(details)](Relay& r) {
      // Read when the call runs, not when it is posted: a cancel that arrives after a download
      // ended with done true, but before this point, is still reported as updaterDidCancel.
      if (r.requireToCancel) {
        r.delegate->updaterDidCancel();
      } else if (done) {
        r.delegate->updaterDidCompleteDownload();
      } else {
        r.delegate->updaterDidFailWithError(details);
      }
    });
  }
  void downloadFinishWithException(std::string text) {
    post([text = std::move(text)](Relay& r) { r.delegate->updaterDidFailWithError(text); });
  }

  const std::shared_ptr<UpdaterWrapperDelegate> delegate;
  const platform::RunLoopRef main;
  // Atomic because cancel may come from any thread, while the library thread and the main loop
  // read it.
  std::atomic<bool> requireToCancel{false};
  // Set on the main loop only.
  std::atomic<bool> metaDataStart{false};
  std::atomic<bool> downloadStart{false};
  std::atomic<bool> retailStart{false};
};

// Shared by the wrapper and its library thread: whichever lets go last ends
// the session.
struct UpdaterWrapper::Job {
  Job(const platform::Dictionary& c, FlatInterface& l, std::shared_ptr<Relay> r)
      : library(l), configuration(c), relay(std::move(r)) {}

  Updater& getUpdater() {
    // Built on first use from the configuration as it then stands, unless setUpdater has supplied
    // one.
    if (!updater) updater = std::make_unique<Updater>(configuration, library);
    return *updater;
  }

  // Held by reference, so the library must outlive the job, including a job that its thread keeps
  // after the wrapper is gone.
  FlatInterface& library;
  platform::Dictionary configuration;
  // Declared after the library and the configuration it is built from, so it is destroyed before
  // them.
  std::unique_ptr<Updater> updater;
  std::atomic<int> currentState{0};
  const std::shared_ptr<Relay> relay;
};

namespace {

void startBackgroundJob(std::shared_ptr<UpdaterWrapper::Job> job) {
  platform::nameCurrentThread("QUL thread");
  quarixlogger_open("QUL Thread", "install");
  const std::shared_ptr<Relay> relay = job->relay;
  try {
    // Inside the try, so that a failure to build the updater also reaches the delegate as an
    // error.
    Updater& updater = job->getUpdater();
    updater.setProgressCallback(downloadProgressCallbackForWrapper);
    // A raw pointer is enough: this function's own share keeps the job alive throughout
    // downloadUpdate.
    updater.setProgressUser(job.get());
    const bool done = updater.downloadUpdate();
    // Fetched before the state returns to 0, because from then on the wrapper's thread may use the
    // updater again.
    std::string details = updater.getErrorDetails();
    job->currentState = 0;
    relay->downloadFinish(done, std::move(details));
  } catch (const std::exception& e) {
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Exception: %s", e.what());
    relay->downloadFinishWithException(e.what());
    job->currentState = 0;
  } catch (...) {
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Unexpected exception.");
    relay->downloadFinishWithException("Unexpected exception.");
    job->currentState = 0;
  }
  // When the wrapper is gone this ends the session, on this thread, before
  // the next job may start.
  job.reset();
  // Closed last, so the log is still open if the reset above ends the session.
  quarixlogger_close();
}

}  // namespace

UpdaterWrapper::UpdaterWrapper(const platform::Dictionary& configuration,
                               std::shared_ptr<UpdaterWrapperDelegate> delegate, FlatInterface& library,
                               platform::RunLoopRef main) {
  quarixlogger_open("QUL Updater", "install");
  job_ = std::make_shared<Job>(configuration, library, std::make_shared<Relay>(std::move(delegate), std::move(main)));
}

// Does not wait for a running job: the thread keeps its own share and ends the session later. With
// no job running, the session ends here, before the log closes.
UpdaterWrapper::~UpdaterWrapper() {
  job_.reset();
  quarixlogger_close();
}

void UpdaterWrapper::startDownloadWithoutAutoProxy() {
  int idle = 0;
  // Claims the job in one atomic step. A call made while a job runs returns without telling the
  // delegate.
  if (!job_->currentState.compare_exchange_strong(idle, 1)) return;
  try {
    // The captured pointer is moved out, so the closure keeps no share; otherwise the reset in
    // startBackgroundJob would not let go of the session.
    LibraryThread::process().start([job = job_]() mutable { startBackgroundJob(std::move(job)); });
  } catch (const std::system_error& e) {
    // std::thread throws system_error when no thread can be created. The claim is undone so that a
    // later start can try again.
    job_->currentState = 0;
    job_->relay->downloadFinishWithException(e.what());
  }
}

void UpdaterWrapper::startDownload() {
  // When no proxy is found, a proxy entry already in the configuration stays. The entry must be
  // written before the start, as the thread may build the updater from it.
  if (auto proxy = detectProxyForURL(vendorUpdateURL())) configuration().set(kConfigProxy, platform::Value(*proxy));
  startDownloadWithoutAutoProxy();
}

void UpdaterWrapper::cancel() { job_->relay->requireToCancel = true; }

std::optional<std::string> UpdaterWrapper::getAllRemoteVersions() {
  // While a job runs the updater belongs to the library thread.
  if (currentState() != 0) return std::nullopt;
  return updater().getAllRemoteVersions();
}

std::optional<platform::Dictionary> UpdaterWrapper::detectProxyForURL(const std::string& url) {
  const std::string prefix = "[detectProxyForURL]: ";
  const auto log = [](int level, const std::string& text) { QUARIX_LOG(level, "%s", text.c_str()); };
  const auto proxy = detectSystemProxy(url, prefix, log);
  if (!proxy) return std::nullopt;
  log(platform::ASL_LEVEL_DEBUG, platform::text::formatString(prefix + "Proxy found. Host: %@, Port: %@",
                                                              {*proxy->host, std::int64_t{*proxy->port}}));
  // The HTTP keys are used whatever the URL's scheme: for an https URL with the proxy p2 and port
  // 443 the result is HTTPProxy p2 and HTTPPort 443.
  return platform::Dictionary{{platform::http::kProxyHTTPHost, *proxy->host},
                              {platform::http::kProxyHTTPPort, *proxy->port}};
}

int UpdaterWrapper::currentState() const { return job_->currentState; }
bool UpdaterWrapper::requireToCancel() const { return job_->relay->requireToCancel; }
bool UpdaterWrapper::hasReceivedDownloadMetaDataStart() const { return job_->relay->metaDataStart; }
bool UpdaterWrapper::hasReceivedDownloadStartWithTotalSize() const { return job_->relay->downloadStart; }
bool UpdaterWrapper::hasReceivedRetailStart() const { return job_->relay->retailStart; }
platform::Dictionary& UpdaterWrapper::configuration() { return job_->configuration; }
Updater& UpdaterWrapper::updater() { return job_->getUpdater(); }
void UpdaterWrapper::setUpdater(std::unique_ptr<Updater> updater) { job_->updater = std::move(updater); }

// Called during downloadUpdate on the library thread, so it must not touch the delegate directly;
// the relay posts instead.
QU_Result downloadProgressCallbackForWrapper(void* session, void* user, const char* message, int value) {
  if (!user) return 1;
  auto& job = *static_cast<UpdaterWrapper::Job*>(user);
  Relay& relay = *job.relay;
  // Checked before the message is read, so once a cancel is seen no further progress is posted.
  if (relay.requireToCancel) {
    job.library.cancel(session);
    return QU_CANCELLED;
  }
  // A null message becomes an empty text, which matches none of the phrases below.
  const std::string_view text(message ? message : "");
  const auto holds = [&](std::string_view part) { return text.find(part) != std::string_view::npos; };
  if (holds("Start to download metadata:")) relay.receivedDownloadMetadataStart();
  if (holds("Total size to download:")) relay.receivedDownloadStartWithTotalSize(value);
  if (holds("File sync start:")) relay.receivedProgress(value);
  if (holds("Distribute file:")) {
    // Posted before the progress, and the loop keeps that order: the first "Distribute file:"
    // message with value 5 gives updaterDidStartRetail, then updaterDidUpdateProgress(5).
    relay.receivedRetailStart();
    relay.receivedProgress(value);
  }
  return 1;
}

}  // namespace refresh::vendor
