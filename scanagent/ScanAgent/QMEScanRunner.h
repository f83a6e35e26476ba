#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/scandefinition/ScanObject.h"
#include "foundation/settingsclient/QAVGlobalSettingsProtocol.h"
#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/core/Mutex.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "scanagent/ScanAgent/ItemWalker.h"
#include "scanagent/ScanAgent/LocalVolumes.h"
#include "scanagent/ScanAgent/QMEODScanReport.h"
#include "scanagent/ScanAgent/QMEScanLogger.h"
#include "scanagent/ScanAgent/ScanResults.h"
#include "scanserver/cleanclient/QMECleanClient.h"

namespace scanagent {

// The stop notification and its key.
inline constexpr const char* kQMEScanStop = "com.quarix.scanagent.stopscan";
inline constexpr const char* kScanStopIdentifierKey = "Identifier";

// Runs one stored scan from start to completion record: walks the items
// (and counts them on a thread of its own), sends every file to the scanner
// service with at most four in flight, hands the results to the clean
// client and the threats to the report queue, posts progress four times a
// second, and ends with the scan log's summary and the completion record.
//
// Threads: `start` runs the runner thread; `serviceUp` / `serviceDown` come on
// the scanner helper's status queue, replies on the connection's queue, the
// stop notifications and the progress timer on the timer loop; `abort` and
// the accessors from any thread. `cond_` guards the in-flight set, the
// counters, `shutdown` and the scan's run flags; the retry list has its own
// lock, taken after `cond_`; the report queue's is never held meanwhile.
class QMEScanRunner : public QMEODScanReportDelegate,
                      public QMECleanClientDelegate,
                      public std::enable_shared_from_this<QMEScanRunner> {
 public:
  // What a run uses of its surroundings; tests give their own.
  struct Options {
    platform::RunLoop* timers = nullptr;  // progress timer and notifications; default the main loop
    std::shared_ptr<foundation::QMEXPCClientHelper> scannerHelper;
    std::shared_ptr<foundation::QMEXPCClientHelper> reportHelper;
    std::shared_ptr<QAVGlobalSettingsProtocol> commonSettings;
    std::shared_ptr<QAVGlobalSettingsProtocol> scansSettings;
    std::shared_ptr<LocalVolumes> volumes;
    QMECleanClient::Makers cleanMakers;
  };

  // `initWithScan:` and the start of the runner thread.
  static std::shared_ptr<QMEScanRunner> start(std::shared_ptr<foundation::ScanObject> scan, Options options);
  static std::shared_ptr<QMEScanRunner> start(std::shared_ptr<foundation::ScanObject> scan);
  struct Token {
   private:
    friend class QMEScanRunner;
    Token() = default;
  };
  QMEScanRunner(Token, std::shared_ptr<foundation::ScanObject> scan, Options options);
  ~QMEScanRunner() override;
  QMEScanRunner(const QMEScanRunner&) = delete;
  QMEScanRunner& operator=(const QMEScanRunner&) = delete;

  // The on-demand session configuration (also the clean client's rescans').
  platform::Dictionary scanConfiguration() const;
  // Stop requests: `abort` from the process, the stop notification (from
  // root or the scan's owner only) and the removal of the stored scan
  // (announced by the configuration daemon, running as this process's user).
  void abort() QX_EXCLUDES(cond_);
  void stopScan(const platform::Notification& notification) QX_EXCLUDES(cond_);
  void handleGlobalSettingsDidChange(const platform::Notification& notification) QX_EXCLUDES(cond_);

  void qmReportsDone() override QX_EXCLUDES(cond_);
  void cleanerIsDone() override QX_EXCLUDES(cond_);

  bool scanFinished() const { return scanFinished_; }
  bool shouldShutdown() const QX_EXCLUDES(cond_);
  RunCounters counters() const QX_EXCLUDES(cond_);
  std::uint64_t totalFilesToScan() const { return totalFilesToScan_; }
  // Files sent and not yet answered (tests and diagnostics).
  std::size_t inFlightCount() const QX_EXCLUDES(cond_);
  bool outdatedVirusData() const QX_EXCLUDES(cond_);
  // `sendProgress:`: posts one progress notification.
  void sendProgress() QX_EXCLUDES(cond_);

  // Runs `work` where one of our callbacks or threads begins: an exception
  // it throws writes its line and stops the scan, which still runs its end
  // sequence (log summary, completion record).
  void guarded(const std::function<void()>& work) noexcept;
  // The process's answer to an uncaught exception: its line, then `abort`.
  void unhandledException(std::string_view what) QX_EXCLUDES(cond_);

 private:
  struct InFlight {
    WalkedFile file;
    std::uint64_t number = 0;
    bool answered = false;  // its reply is being handled
  };
  class Walk;

  void begin();
  void run();
  void serviceUp(const platform::xpc::RemoteObjectProxy& proxy) QX_EXCLUDES(cond_);
  void serviceDown() QX_EXCLUDES(cond_);
  void stop() QX_EXCLUDES(cond_);
  void prepareCount();
  void countFiles();
  void sendFileScan(const WalkedFile& file) QX_EXCLUDES(cond_);
  void retryUnfinishedScans() QX_EXCLUDES(retryMutex_);
  void scanReplied(std::uint64_t number, const std::string& path, platform::Dictionary reply) QX_EXCLUDES(cond_);
  void cleanReplied(bool report, const platform::Dictionary& reply, std::optional<std::vector<std::string>> lines,
                    std::optional<platform::Dictionary> record, std::optional<std::string> path);
  void walkAndSend();
  void openLog();
  void waitForTheEnd() QX_EXCLUDES(cond_);
  void endSequence() QX_EXCLUDES(cond_);
  void writeScanCompletion();
  std::vector<std::string> scanItemPaths() const;

  const std::shared_ptr<foundation::ScanObject> scan_;
  Options options_;
  platform::RunLoop& timers_;
  bool liveProtection_ = false;
  bool archiveScans_ = false;
  bool puaScans_ = false;
  std::vector<std::string> authorizedPUAs_;
  std::atomic<bool> scanFinished_{false};
  std::atomic<std::uint64_t> totalFilesToScan_{0};
  std::chrono::steady_clock::time_point startTime_;

  mutable platform::Mutex cond_ QX_ACQUIRED_BEFORE(retryMutex_);
  platform::CondVar wake_;
  bool shutdown_ QX_GUARDED_BY(cond_) = false;
  RunCounters counters_ QX_GUARDED_BY(cond_);
  std::deque<InFlight> currentScans_ QX_GUARDED_BY(cond_);
  std::optional<platform::xpc::RemoteObjectProxy> session_ QX_GUARDED_BY(cond_);
  std::uint64_t lastSend_ QX_GUARDED_BY(cond_) = 0;
  platform::Mutex retryMutex_;
  std::vector<WalkedFile> retryScans_ QX_GUARDED_BY(retryMutex_);

  std::unique_ptr<QMEODScanReport> scanReport_;
  std::shared_ptr<QMECleanClient> cleaner_;
  std::unique_ptr<QMEScanLogger> logger_;
  platform::Timer progressTimer_;
  platform::Mutex timerMutex_;
  std::vector<platform::ObserverToken> observers_;
  std::thread runnerThread_;
  std::thread countingThread_;
  std::atomic<bool> leaving_{false};  // the runner is going: the counting walk ends
};

}  // namespace scanagent
