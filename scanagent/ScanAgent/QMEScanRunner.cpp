/*
 * Carries out one on-demand scan: it walks the scan's items, sends opened files to the scanner
 * service, passes findings to the clean client and queues threat reports. A runner thread does the
 * walk, waits until nothing is outstanding and then runs the end sequence, while a second thread
 * may count files for the progress display. Service replies, notifications and timer ticks arrive
 * from outside and meet the runner under cond_, signalling changes through wake_. Stopping works
 * by setting one flag that the walks and waits check. Where both locks are needed, cond_ is taken
 * before retryMutex_.
 */
#include "scanagent/ScanAgent/QMEScanRunner.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/scandefinition/ScanOptions.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/system/IoPriority.h"
#include "scanagent/ScanAgent/MoveFolder.h"
#include "scanagent/ScanAgent/ScanProgress.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"

using platform::Dictionary;
using platform::MutexLock;
using platform::Value;

namespace scanagent {

namespace {

constexpr const char* kSender = "com.quarix.component.server";
// A file counts as in flight until its answer has been handled, not just received. With four
// listed, the next send waits.
constexpr std::size_t kMaxInFlight = 4;
// Serves both as the period of the progress timer and as the longest single wait in the timed
// loops.
constexpr auto kSlice = std::chrono::milliseconds(250);

// Missing options and a missing key both count as off.
bool optionOn(const foundation::ScanObject& scan, std::string_view key) {
  const Value* value = scan.scanOptions() ? scan.scanOptions()->find(key) : nullptr;
  return value && value->boolValue();
}

std::string textOf(const Value* value) { return value ? value->stringValue() : ""; }

// Nice 19 and the idle I/O class for every thread the process has now
// (a thread's nice value is its own; later threads inherit both).
void lowerPriority() {
  bool lowered = platform::setProcessIoPriority(platform::IoClass::Idle);
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    const auto tid = static_cast<id_t>(std::strtol(task.path().filename().c_str(), nullptr, 10));
    // A failure, for instance because a thread ended after it was listed, just leads to the
    // diagnostics line; the scan goes on at whatever priority it has.
    if (::setpriority(PRIO_PROCESS, tid, 19) != 0) lowered = false;
  }
  if (!lowered) quarix_diagnostics("scan start", "Could not lower priority for on-demand scan");
}

// Tells a lost connection from a call that failed on its own. The first is followed by a resend,
// the second is settled as an answer.
bool isLoss(const platform::xpc::Error& error) {
  return error.code == platform::xpc::Error::kConnectionInterrupted ||
         error.code == platform::xpc::Error::kConnectionInvalid;
}

}  // namespace

// The runner's walk in one of its two modes.
class QMEScanRunner::Walk : public WalkTarget {
 public:
  Walk(QMEScanRunner& runner, bool counting) : runner_(runner), counting_(counting) {}
  bool shouldShutdown() const override {
    return runner_.shouldShutdown() || (counting_ && runner_.leaving_);
  }
  // Counting never opens a file. When sending, files lost with an earlier connection are sent
  // again after each walked file, so they need not wait for the end of the walk.
  void file(const WalkedFile& file) override {
    if (counting_) {
      ++runner_.totalFilesToScan_;
      return;
    }
    runner_.sendFileScan(file);
    runner_.retryUnfinishedScans();
  }

 private:
  QMEScanRunner& runner_;
  const bool counting_;
};

// Starting takes two steps because weak_from_this works only once a shared_ptr owns the runner,
// which is not yet so inside the constructor.
std::shared_ptr<QMEScanRunner> QMEScanRunner::start(std::shared_ptr<foundation::ScanObject> scan, Options options) {
  auto runner = std::make_shared<QMEScanRunner>(Token(), std::move(scan), std::move(options));
  runner->begin();
  return runner;
}

std::shared_ptr<QMEScanRunner> QMEScanRunner::start(std::shared_ptr<foundation::ScanObject> scan) {
  return start(std::move(scan), Options{});
}

// Whatever the options leave out is filled in with the real helpers, settings clients and volumes,
// so the rest of the code can use them without null checks.
QMEScanRunner::QMEScanRunner(Token, std::shared_ptr<foundation::ScanObject> scan, Options options)
    : scan_(std::move(scan)),
      options_(std::move(options)),
      timers_(options_.timers ? *options_.timers : platform::RunLoop::main()) {
  if (!options_.scannerHelper) options_.scannerHelper = foundation::QMEXPCClientHelper::create();
  if (!options_.reportHelper) options_.reportHelper = foundation::QMEXPCClientHelper::create();
  if (!options_.commonSettings) options_.commonSettings = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(nullptr);
  if (!options_.scansSettings) options_.scansSettings = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
  if (!options_.volumes) options_.volumes = systemLocalVolumes();
}

QMEScanRunner::~QMEScanRunner() {
  // The stop comes before the joins, which would otherwise last as long as the scan. Both threads
  // use a bare pointer to this object and must have ended before its members go.
  leaving_ = true;
  abort();
  if (runnerThread_.joinable()) runnerThread_.join();
  if (countingThread_.joinable()) countingThread_.join();
  observers_.clear();
  progressTimer_.invalidate();
  options_.scannerHelper->disconnectService(kScannerServiceName);
  quarix_diagnostics("DEBUG:", "ScanRunner deinitialized");
}

void QMEScanRunner::begin() {
  {
    // Clears the state that a previous run may have left in the scan object.
    MutexLock lock(cond_);
    scan_->setScanning(false);
    scan_->setCounting(false);
    scan_->setAborted(false);
    scan_->setFinished(false);
  }
  // These values are read once and stay fixed for the run. They must be set before the service is
  // connected, because the connection handler sends them in the configuration.
  archiveScans_ = optionOn(*scan_, foundation::scanOptionArchives);
  puaScans_ = optionOn(*scan_, foundation::scanOptionPUA);
  liveProtection_ = options_.commonSettings->boolForKey("LiveProtectionEnabled");
  const Value authorized = options_.commonSettings->arrayForKey("AuthorizedPUAList");
  if (const platform::Array* list = authorized.asArray())
    for (const Value& name : *list) authorizedPUAs_.push_back(name.stringValue());
  quarix_diagnostics("DEBUG", "ScanRunner initialized");

  // Callbacks hold the runner weakly: they do not keep it alive, and one that comes after its end
  // does nothing.
  std::weak_ptr<QMEScanRunner> weak = weak_from_this();
  options_.scannerHelper->connectService(kScannerServiceName, scanSessionInterface(),
                                         [weak](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                                           auto self = weak.lock();
                                           if (!self) return;
                                           self->guarded([&] {
                                             if (proxy)
                                               self->serviceUp(*proxy);
                                             else
                                               self->serviceDown();
                                           });
                                         });
  scanReport_ = std::make_unique<QMEODScanReport>(weak, options_.reportHelper);

  auto& center = platform::DistributedNotificationCenter::shared();
  observers_.push_back(center.addObserver(
      platform::NotificationFilter(kQMEScanStop),
      [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->guarded([&] { self->stopScan(n); });
      },
      &timers_));
  observers_.push_back(center.addObserver(
      platform::NotificationFilter(QAVGlobalSettingsDidChangeNotification),
      [weak](const platform::Notification& n) {
        if (auto self = weak.lock()) self->guarded([&] { self->handleGlobalSettingsDidChange(n); });
      },
      &timers_));
  progressTimer_ = timers_.addTimer(kSlice, true, [weak] {
    if (auto self = weak.lock()) self->guarded([&] { self->sendProgress(); });
  });
  quarix_diagnostics("scanagent start", "starting scan for %s", scan_->scanIdentifier().value_or("").c_str());
  // The thread starts last, so the report queue, the observers and the timer exist before the
  // first file is sent. The bare pointer is valid because the destructor joins the thread.
  runnerThread_ = std::thread([this] { run(); });
}

// Used both to configure the scanner session and for the clean client's rescans, so that the two
// scan under the same settings.
Dictionary QMEScanRunner::scanConfiguration() const {
  return Dictionary{{"archive", Value(archiveScans_)},
                    {"pua", Value(puaScans_)},
                    {"liveprotection", Value(liveProtection_)},
                    {"ondemand", Value(true)}};
}

void QMEScanRunner::serviceUp(const platform::xpc::RemoteObjectProxy& proxy) {
  // The configuration is sent before the session is published below. The runner thread can send
  // files as soon as it sees the session, and they must not go ahead of the configuration.
  QMEScanSessionRemote(proxy).configure(scanConfiguration());
  {
    MutexLock lock(cond_);
    session_ = proxy;
    scan_->setScanning(true);
    wake_.notifyAll();
  }
  quarix_diagnostics("scan xpc", "scan session now available");
  sendProgress();
}

// Splits the files in flight by whether they were answered. If file 1 is answered and files 2 and
// 3 are not, 1 stays listed until scanReplied has finished with it, and 2 and 3 move to the retry
// list. Clearing the scanning flag holds back further sends until the service returns.
void QMEScanRunner::serviceDown() {
  std::string aborted;
  {
    MutexLock lock(cond_);
    session_.reset();
    scan_->setScanning(false);
    // Sent and not yet answered: sent again, once, when the service is back.
    std::deque<InFlight> answered;
    // Both locks are held for the move, so waitForTheEnd cannot see a file missing from both lists
    // and end the scan too early.
    MutexLock retry(retryMutex_);
    for (InFlight& entry : currentScans_) {
      // The path is noted before the file is moved out of the entry.
      aborted += (aborted.empty() ? "" : ", ") + entry.file.path;
      if (entry.answered)
        answered.push_back(std::move(entry));
      else
        retryScans_.push_back(std::move(entry.file));
    }
    currentScans_ = std::move(answered);
    wake_.notifyAll();
  }
  quarix_diagnostics("scan xpc", "Aborted scans for (%s)", aborted.c_str());
  sendProgress();
}

// May be called repeatedly and from any thread. Nothing sets the flag back, so a stop is final for
// this runner.
void QMEScanRunner::stop() {
  MutexLock lock(cond_);
  shutdown_ = true;
  wake_.notifyAll();
}

void QMEScanRunner::abort() { stop(); }

void QMEScanRunner::stopScan(const platform::Notification& notification) {
  if (textOf(notification.userInfo.find(kScanStopIdentifierKey)) != scan_->scanIdentifier().value_or("")) return;
  // Progress notifications tell every user the identifier: only root and
  // the scan's owner may stop it.
  if (!notification.posterUid || (*notification.posterUid != 0 && *notification.posterUid != scan_->scanOwnerUID())) {
    quarix_diagnostics("DEBUG:", "Stop from another user ignored");
    return;
  }
  quarix_diagnostics("DEBUG:", "Stop received...");
  // A stopped run posts no completion notice later, so this is where listeners learn that the
  // scheduled scan has ended.
  if (announcesScheduledScan(*scan_))
    platform::DistributedNotificationCenter::shared().post(
        kScheduledScanAbortedNotification, {}, Value(Dictionary{{"scanName", Value(scan_->scanName().value_or(""))}}));
  stop();
}

void QMEScanRunner::handleGlobalSettingsDidChange(const platform::Notification& notification) {
  // Only the configuration daemon announces changes; it runs as this process's user.
  if (notification.posterUid != ::geteuid()) return;
  // Only the removal of the entry stored under this scan's identifier stops the run. Changed
  // values, and removals under other keys, leave it alone.
  if (textOf(notification.userInfo.find(QAVGlobalSettingsModificationType)) != QAVGlobalSettingsValueRemoved) return;
  if (textOf(notification.userInfo.find(QAVGlobalSettingsKeyModified)) != scan_->scanIdentifier().value_or("")) return;
  stop();
}

// Wakes waitForTheEnd, which may be waiting without a time limit for the last report. Taking the
// lock keeps the signal from falling between its check and its wait.
void QMEScanRunner::qmReportsDone() {
  MutexLock lock(cond_);
  wake_.notifyAll();
}

void QMEScanRunner::cleanerIsDone() {
  quarix_diagnostics("ods", "cleaner is done");
  MutexLock lock(cond_);
  wake_.notifyAll();
}

// Takes cond_ itself, so code that already holds the lock reads shutdown_ directly.
bool QMEScanRunner::shouldShutdown() const {
  MutexLock lock(cond_);
  return shutdown_;
}

RunCounters QMEScanRunner::counters() const {
  MutexLock lock(cond_);
  return counters_;
}

std::size_t QMEScanRunner::inFlightCount() const {
  MutexLock lock(cond_);
  return currentScans_.size();
}

bool QMEScanRunner::outdatedVirusData() const {
  MutexLock lock(cond_);
  return counters_.outdatedVirusData;
}

void QMEScanRunner::sendProgress() {
  // The data is gathered under the lock and posted after its release, so posting does not hold up
  // the runner. The file shown as current is the one that has been in flight longest.
  Dictionary info;
  {
    MutexLock lock(cond_);
    const std::string current = currentScans_.empty() ? "" : currentScans_.front().file.path;
    info = scanProgressInfo(*scan_, totalFilesToScan_, counters_, current);
  }
  platform::DistributedNotificationCenter::shared().post(kScanProgressNotification, {}, Value(std::move(info)));
}

std::vector<std::string> QMEScanRunner::scanItemPaths() const {
  std::vector<std::string> paths;
  // Null items and items without a path are skipped.
  for (const auto& item : scan_->scanItems())
    if (item)
      if (auto path = item->path()) paths.push_back(*path);
  return paths;
}

// Finds the total for the progress display, from the volumes' own counts if it can. Those counts
// include excluded files, so a single exclusion, like a volume without a count, makes the counting
// walk necessary. A scan of chosen items is always counted by walking.
void QMEScanRunner::prepareCount() {
  bool counting = true;
  if (scan_->allLocalVolumes()) {
    const VolumeCount count = getLocalVolumeFileCount(*scan_, *options_.volumes);
    totalFilesToScan_ = count.total;
    // A volume without a count of its own needs the counting walk.
    counting = !scan_->scanExclusions().empty() || count.unknown;
  }
  // An exception that left this thread would end the process, so it is caught inside and turned
  // into a stop.
  if (counting) countingThread_ = std::thread([this] { guarded([this] { countFiles(); }); });
}

void QMEScanRunner::countFiles() {
  quarix_diagnostics("scan count", "counting");
  const std::vector<std::string> items = scanItemPaths();
  {
    MutexLock lock(cond_);
    scan_->setCounting(true);
  }
  // Drops an estimate taken from the volumes; the walk counts up from zero.
  totalFilesToScan_ = 0;
  Walk counting(*this, true);
  ItemWalker(scan_->scanExclusions()).walkItems(items, counting);
  // A stopped count returns with the counting flag still set. The end sequence clears it.
  if (counting.shouldShutdown()) return;
  {
    MutexLock lock(cond_);
    scan_->setCounting(false);
  }
  quarix_diagnostics("scan count", "counting finished");
}

void QMEScanRunner::run() {
  guarded([this] {
    walkAndSend();
    waitForTheEnd();
  });
  // Whatever happened, the end sequence runs; an exception thrown in it
  // leaves the thread and ends the process.
  endSequence();
}

void QMEScanRunner::walkAndSend() {
  // Removes the record of the previous run, so that nobody takes it for the result of this one
  // while the scan is under way.
  options_.scansSettings->removeObjectForKey(scanCompletionKey(*scan_), Value(kSender));
  sendProgress();
  prepareCount();
  const std::vector<std::string> items = scanItemPaths();
  const Dictionary options = scan_->scanOptions().value_or(Dictionary{});
  quarix_diagnostics("scan start", "Initialize cleanup: %s, rescan config: %s", Value(options).description().c_str(),
                     Value(scanConfiguration()).description().c_str());
  // The clean client must exist before the walk sends the first file, because the reply to that
  // file may already need it.
  cleaner_ = QMECleanClient::create(weak_from_this(), cleanConfigurationFor(options), scanConfiguration(),
                                    options_.cleanMakers);
  cleaner_->setFileOwner(fileOwnerOfScan(scan_->scanOwnerUID()));
  openLog();
  lowerPriority();

  Walk sending(*this, false);
  ItemWalker(scan_->scanExclusions()).walkItems(items, sending);
}

void QMEScanRunner::openLog() {
  logger_ = std::make_unique<QMEScanLogger>(scan_, options_.commonSettings);
  // Set before the header is written, because the header states it.
  logger_->setLiveProtection(liveProtection_);
  logger_->createLogFile();
  logger_->logScanHeader();
  // The duration in the summary is measured from here, after the folders and the header are done.
  startTime_ = std::chrono::steady_clock::now();
  logger_->logScanProgress({"Scan '" + scan_->scanName().value_or("(null)") + "' started\n"}, true);
}

// The outermost layer of threads and callbacks. An exception becomes a diagnostics line and a
// stop, so the runner thread still reaches the end sequence instead of the process ending.
void QMEScanRunner::guarded(const std::function<void()>& work) noexcept {
  try {
    work();
  } catch (const std::exception& error) {
    unhandledException(error.what());
  } catch (...) {
    unhandledException("unknown exception");
  }
}

void QMEScanRunner::unhandledException(std::string_view what) {
  // A string_view need not end in a zero byte, so its length is passed along with the pointer.
  quarix_diagnostics("DEBUG", "Unhandled exception received: %.*s", static_cast<int>(what.size()), what.data());
  abort();
}

// Opens the file, waits for a free place and a session, enters the file in the list and sends it.
// The runner thread makes all these calls, from the walk and from the retries, so a wait here
// slows the walk to the scanner's pace.
void QMEScanRunner::sendFileScan(const WalkedFile& file) {
  if (shouldShutdown()) return;
  auto opened = openWalkedFile(file);
  if (!opened) return;  // unreadable, or no longer the regular file the walk saw

  std::optional<platform::xpc::RemoteObjectProxy> session;
  std::uint64_t number = 0;
  {
    // Waits until fewer than four files are in flight and the service is up, or until a stop. With
    // four listed, the fifth goes out once scanReplied removes one.
    MutexLock lock(cond_);
    while (!((currentScans_.size() < kMaxInFlight && scan_->scanning()) || shutdown_)) wake_.waitFor(cond_, kSlice);
    // The number stands for one send, not for a path. A file sent again gets a new number, so a
    // late answer to the first send matches nothing and is ignored.
    number = ++lastSend_;
    // Listed before the message goes out, so that a quick reply finds its entry. If the service is
    // lost in between, serviceDown moves the file to the retry list from here.
    currentScans_.push_back({file, number});
    session = session_;
  }
  if (!session || !session->connection()) return;  // only after a stop: nothing will answer

  std::weak_ptr<QMEScanRunner> weak = weak_from_this();
  const std::string path = file.path;
  auto proxy = session->connection()->remoteObjectProxyWithErrorHandler(
      [weak, number, path](const platform::xpc::Error& error) {
        // A lost connection moves the file to the retry list; a failed call
        // is the scanner's internal error.
        if (isLoss(error)) return;
        if (auto self = weak.lock()) self->guarded([&] { self->scanReplied(number, path, missingScanRecord()); });
      });
  // The message takes a duplicate of the descriptor along; ours closes here.
  QMEScanSessionRemote(proxy).scanHandle(opened->descriptor.get(), opened->length, path,
                                         [weak, number, path](Dictionary reply) {
                                           if (auto self = weak.lock())
                                             self->guarded([&] { self->scanReplied(number, path, std::move(reply)); });
                                         });
}

// Takes the whole list at once and sends without holding retryMutex_. Sending takes cond_, and
// serviceDown takes retryMutex_ while holding cond_, so keeping the lock could block both for
// good. A file lost again meanwhile lands in the emptied list and is picked up by the next call.
void QMEScanRunner::retryUnfinishedScans() {
  std::vector<WalkedFile> retry;
  {
    MutexLock lock(retryMutex_);
    retry.swap(retryScans_);
  }
  for (const WalkedFile& file : retry) {
    quarix_diagnostics("scan retry", "retrying %s", file.path.c_str());
    sendFileScan(file);
  }
}

// Handles an answer in three steps: mark the entry as answered under the lock, start the clean-up
// without the lock, then remove the entry. The mark turns away a second answer and stops
// serviceDown from sending the file again.
void QMEScanRunner::scanReplied(std::uint64_t number, const std::string& path, Dictionary reply) {
  ReplyHandling handling;
  {
    MutexLock lock(cond_);
    auto entry = std::find_if(currentScans_.begin(), currentScans_.end(),
                              [&](const InFlight& e) { return e.number == number; });
    // Given up when the service went down: the resend answers instead.
    if (entry == currentScans_.end() || entry->answered) return;
    entry->answered = true;
    if (shutdown_) quarix_diagnostics("scan result", "Complete during shutdown %d", static_cast<int>(number));
    // Done under the lock because the counters are handed over for updating, while progress
    // messages read them from elsewhere.
    handling = classifyScanReply(reply, authorizedPUAs_, counters_);
  }
  if (handling.toCleanClient && cleaner_) {
    std::weak_ptr<QMEScanRunner> weak = weak_from_this();
    cleaner_->add(reply, path,
                  [weak, report = handling.reportFlag, reply](std::optional<std::vector<std::string>> lines,
                                                               std::optional<Dictionary> record,
                                                               std::optional<std::string> cleanedPath) {
                    if (auto self = weak.lock())
                      self->guarded([&] {
                        self->cleanReplied(report, reply, std::move(lines), std::move(record), std::move(cleanedPath));
                      });
                  });
  }
  // Left only now, so the end never comes between the answer and the clean-up it starts.
  MutexLock lock(cond_);
  // Looked up again by number, because serviceDown may have rebuilt the list while the lock was
  // released, which makes the earlier iterator useless.
  std::erase_if(currentScans_, [&](const InFlight& e) { return e.number == number; });
  wake_.notifyAll();
}

// Logging and reporting are independent: lines can be logged without a report, and a report can go
// out without lines. A missing path reaches the report queue as missing and is refused there with
// a diagnostics line.
void QMEScanRunner::cleanReplied(bool report, const Dictionary& reply, std::optional<std::vector<std::string>> lines,
                                 std::optional<Dictionary> record, std::optional<std::string> path) {
  if (lines && logger_) logger_->logScanProgress(*lines, true);
  if (!report) return;
  scanReport_->reportThreatWithResults(threatReportFor(reply, record), path, scan_->scanIdentifier());
}

// The scan is over when no retry, file in flight, clean-up or report is left, all checked in one
// pass under cond_. A stop ends the wait at once, without waiting for any of them.
void QMEScanRunner::waitForTheEnd() {
  MutexLock lock(cond_);
  while (!shutdown_) {
    bool retryEmpty = false;
    {
      MutexLock retry(retryMutex_);
      retryEmpty = retryScans_.empty();
    }
    const bool cleaning = cleaner_ && cleaner_->active();
    if (retryEmpty && currentScans_.empty() && !cleaning && !scanReport_->active()) break;
    if (!retryEmpty) {
      // Sending takes cond_ itself, so the lock is released around it. Everything is checked
      // afresh on the next pass, as it may have changed meanwhile.
      lock.unlock();
      retryUnfinishedScans();
      lock.lock();
    } else if (cleaning) {
      // At most a slice per pass: the clean client's end signals sooner.
      wake_.waitFor(cond_, kSlice);
      // Released because sendProgress takes the same lock.
      lock.unlock();
      sendProgress();
      lock.lock();
    } else {
      // This wait has no time limit. It relies on replies, service changes, finished reports and
      // stops all signalling wake_; a new condition added to the check above must signal it too.
      wake_.wait(cond_);
    }
  }
}

// Closes the run in a fixed order: mark an abort, store the completion record, set the finished
// flag, post the notices, then write the summary and close the log. It runs after a normal end, a
// stop or a caught exception alike.
void QMEScanRunner::endSequence() {
  if (!logger_) openLog();  // stopped by an exception before the log began
  sendProgress();
  // Read once and used throughout, so a stop that arrives during the end sequence cannot produce a
  // mix of an aborted and a completed run.
  bool stopped = false;
  {
    MutexLock lock(cond_);
    stopped = shutdown_;
  }
  if (stopped) {
    logger_->logScanProgress({"\n"}, false);
    logger_->logScanProgress({"Scan aborted by user\n"}, true);
    MutexLock lock(cond_);
    scan_->setAborted(true);
  }
  sendProgress();
  // The timer ends here; the last progress message is sent by hand below, once the finished flag
  // is set.
  progressTimer_.invalidate();
  quarix_diagnostics("DEBUG", "scan thread exiting");
  // Stored before the finished flag is set and the completion notices go out, so a listener that
  // looks for the record on hearing them finds this run's.
  writeScanCompletion();
  {
    MutexLock lock(cond_);
    scan_->setFinished(true);
    scan_->setScanning(false);
    scan_->setCounting(false);
  }
  auto& center = platform::DistributedNotificationCenter::shared();
  if (!stopped && announcesScheduledScan(*scan_))
    center.post(kScheduledScanCompletedNotification, {},
                Value(Dictionary{{"scanName", Value(scan_->scanName().value_or(""))},
                                 {"scanLastRunDate", Value(platform::Date::now())}}));
  if (!stopped && announcesFullScan(*scan_)) center.post(kFullScanCompletedNotification);
  sendProgress();
  logger_->logScanProgress({"\n"}, false);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime_).count();
  // The summary uses a copy of the counters taken under the lock, and must be written before the
  // log is closed, as later entries are dropped.
  for (const std::string& line : scanSummaryLines(*scan_, counters(), seconds)) logger_->logScanProgress({line}, true);
  logger_->closeLogFile();
  // Only now: the process ends soon after, and the log must be whole.
  scanFinished_ = true;
}

// Stores the result under the same key that walkAndSend cleared at the start.
void QMEScanRunner::writeScanCompletion() {
  options_.scansSettings->setObject(
      Value(scanCompletionRecord(*scan_, totalFilesToScan_, counters(), platform::Date::now())),
      scanCompletionKey(*scan_), Value(kSender));
}

}  // namespace scanagent
