#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/core/Mutex.h"
#include "platform/kext/KextPort.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"
#include "scanserver/cleancache/QMECleanCache.h"
#include "scanserver/cleanclient/QMECleanClient.h"
#include "scanserver/exclusions/QMEExclusions.h"
#include "scanserver/intercept/QMEExclusionsProtocol.h"
#include "scanserver/intercept/QMEFileIntercept.h"
#include "scanserver/kextcontrol/KextRegistration.h"
#include "scanserver/kextcontrol/QMEKextControl.h"
#include "scanserver/onaccessstatus/QMEOnAccessStatus.h"
#include "scanserver/reportthrottle/QMEReportThrottle.h"
#include "scanserver/session/SessionCreator.h"
#include "scanserver/sigcheck/QMESignatureCheck.h"
#include "scanserver/threatreport/QMEScanReport.h"
#include "scanserver/timemachine/TimeMachineObserver.h"
#include "scanserver/version/QMEQaviVersionInfoProvider.h"

// The scan daemon's one decision maker for on-access protection. It owns the
// registration with the kernel extension, the eight interception channels,
// the clean cache, the exclusion lists, the Time Machine observer, the report
// throttle, the signature check of new processes and, while threats are
// handled, a clean client; it follows the common settings and answers the
// channels' questions (decide without scanning where it can, remember clean
// files, take over blocked threats).
//
// Threads: creation, `start`, `stop`, `enable`, `disable`, the configuration
// and the statistics timer run on the main loop; the channels' questions
// (QMEExclusionsProtocol) come from the channel threads, all at once; the
// clean client's replies come on its queue; the signature check's delegate
// calls come from the main loop, the channel threads or the background.
// What the channels read of the configuration is one immutable record,
// replaced whole, so a decision keeps the record it began with.
class QMEConductor : public QMEExclusionsProtocol,
                     public QAVGlobalSettingsClientDelegate,
                     public QMESignatureCheckDelegate,
                     public std::enable_shared_from_this<QMEConductor> {
 public:
  struct Options {
    // The daemon's main loop.
    platform::RunLoop* mainLoop = nullptr;
    // The kernel extension (the process's backend by default).
    std::shared_ptr<platform::kext::KextPort> port;
    // The on-access status service (the process's by default).
    std::shared_ptr<QMEOnAccessStatus> status;
    // The way to the quarantine service (the process's reporter by default).
    std::shared_ptr<QMEScanReport> reporter;
    // What the signature check uses (its defaults otherwise).
    QMESignatureCheck::Options signatureCheck;
  };

  // `initWithQaviVersionProvider:scanSessionCreator:`.
  static std::shared_ptr<QMEConductor> initWithQaviVersionProvider(
      std::weak_ptr<QMEQaviVersionInfoProvider> provider, std::shared_ptr<QMEScanSessionCreator> creator,
      Options options);
  static std::shared_ptr<QMEConductor> initWithQaviVersionProvider(
      std::weak_ptr<QMEQaviVersionInfoProvider> provider, std::shared_ptr<QMEScanSessionCreator> creator) {
    return initWithQaviVersionProvider(std::move(provider), std::move(creator), Options());
  }
  struct Token {
   private:
    friend class QMEConductor;
    Token() = default;
  };
  QMEConductor(Token, std::weak_ptr<QMEQaviVersionInfoProvider> provider,
               std::shared_ptr<QMEScanSessionCreator> creator, Options options);
  ~QMEConductor() override;
  QMEConductor(const QMEConductor&) = delete;
  QMEConductor& operator=(const QMEConductor&) = delete;

  // Registers with the kernel extension in the background (the main loop
  // runs on meanwhile, however long that takes), then on the main loop
  // starts the statistics timer and opens the eight channels; `done` hears
  // YES when all eight were opened (and started, where protection is on).
  // A start that fails has stopped the conductor again before `done` hears
  // NO; one that `stop` cancels is never answered.
  void start(std::function<void(bool)> done);
  // Cancels a pending registration, ends the status service, stops and drops
  // every channel, saves the clean cache when there were channels, ends the
  // timer.
  void stop();
  // Start or stop every channel and set `onAccessEnabled`; once the
  // conductor has started, each tells the quarantine service.
  void enable();
  void disable();
  // Reads the common settings (all of them for an empty key) and hands the
  // result to every channel.
  void readConfiguration(const std::optional<std::string>& key);
  void configurationChanged(const platform::Notification& notification);
  void globalSettingsServerDidRestart(QAVGlobalSettingsClient& client) override;
  // The statistics line.
  void report();
  // Sends the text to the quarantine service, again every 0.5 s until it is taken.
  void logOnAccessInfo(const std::string& text);
  void saveCleanCache();

  // QMEExclusionsProtocol (channel threads).
  bool check(const platform::kext::scaninfo_s& record, const std::uint8_t* content, std::size_t contentLength,
             cleancache_hash* setHash) override;
  bool mayPassUnscanned(const platform::kext::scaninfo_s& record) override;
  bool isAllowedPua(const platform::Dictionary& scanResult) override;
  void clean(const platform::kext::scaninfo_s& record, const platform::Dictionary& scanResult) override
      QX_EXCLUDES(cleanerMutex_, throttleMutex_);
  void fileIsClean(const cleancache_hash& hash) override { cleanCache_->fileIsClean(hash); }
  void fileIsDirty(const cleancache_hash& hash) override { cleanCache_->fileIsDirty(hash); }
  bool shouldReport(const std::string& path) override QX_EXCLUDES(throttleMutex_);

  // QMESignatureCheckDelegate: the process's exemption ends.
  void processStop(std::int32_t pid) override;
  void processUntrusted(std::int32_t pid) override;

  bool isPathInInfectedFolder(const std::string& path);
  void popup(const std::string& path, const platform::Dictionary& scanResult, bool willClean);

  // State, for the daemon's tests and diagnostics.
  bool onAccessEnabled() const { return onAccessEnabled_.load(); }
  std::uint32_t configBitmask() const { return configBitmask_.load(); }
  QMECleanCache& cleanCache() { return *cleanCache_; }
  QMESignatureCheck& signatureCheck() { return *signatureCheck_; }
  std::vector<std::shared_ptr<QMEFileIntercept>> intercepts() const QX_EXCLUDES(interceptsMutex_);
  platform::Dictionary cleanConfig() const;
  platform::Dictionary scanConfig() const;
  std::vector<std::string> exclusions() const;
  bool hasTimer() const { return timer_.isValid(); }
  bool hasCleaner() const QX_EXCLUDES(cleanerMutex_);

  // Where the clean cache is kept (below the system root).
  static constexpr const char* kCleanCachePath = "/Library/Caches/com.quarix.qav/cache.dat";
  // Always among the user's exclusions: the updater's cache folder.
  static constexpr const char* kUpdaterCacheExclusion = "/Library/Caches/com.quarix.qau/";
  static constexpr double kReportThrottleTimeout = 2.0;
  static constexpr std::chrono::seconds kStatisticsInterval{60};
  static constexpr std::chrono::milliseconds kInfoRetryDelay{500};

 private:
  // What the channels read of the configuration, replaced whole.
  struct Configuration {
    std::shared_ptr<QMEExclusions> exclusions;
    std::optional<std::vector<std::string>> allowedPUAs;
    bool archive = false;
    bool network = false;
    bool pua = false;
    bool liveprotection = true;
    bool disableQM = false;
    platform::Dictionary cleanConfig;
    platform::Dictionary scanConfig;
  };

  void create();
  // A trusted signed process's request (not an execution): logged, the
  // process whitelisted.
  bool excludesSignedProcess(const platform::kext::scaninfo_s& record);
  void finishStart(const std::function<void(bool)>& done);
  std::shared_ptr<QMEFileIntercept> createIntercept(int number);
  void configureIntercept(QMEFileIntercept& intercept, const Configuration& configuration);
  std::shared_ptr<const Configuration> configuration() const { return configuration_.load(); }
  std::shared_ptr<QMEFileIntercept> firstIntercept() const QX_EXCLUDES(interceptsMutex_);
  // The clean client's answer to one hand-over (on its queue, or at once).
  struct HandOver;
  void afterClean(const HandOver& handOver, std::optional<std::vector<std::string>> logLines,
                  std::optional<platform::Dictionary> record, std::optional<std::string> reportPath)
      QX_EXCLUDES(cleanerMutex_);
  // Lets the main loop drop the last reference to a clean client.
  void releaseOnMainLoop(std::shared_ptr<QMECleanClient> cleaner);

  // What the channels know the conductor by: it owns nothing, so a channel
  // thread in the middle of a question never keeps the conductor alive (and
  // never ends up destroying it, and its own channel, on that thread); the
  // conductor stops every channel thread before its members go.
  const std::shared_ptr<QMEExclusionsProtocol> channelDelegate_{static_cast<QMEExclusionsProtocol*>(this),
                                                                 [](QMEExclusionsProtocol*) {}};
  const std::weak_ptr<QMEQaviVersionInfoProvider> provider_;
  const std::shared_ptr<QMEScanSessionCreator> scanSessionCreator_;
  platform::RunLoop& mainLoop_;
  const platform::RunLoopRef mainLoopRef_;
  const std::shared_ptr<platform::kext::KextPort> port_;
  const std::shared_ptr<QMEOnAccessStatus> status_;
  const std::shared_ptr<QMEScanReport> reporter_;
  const QMESignatureCheck::Options signatureCheckOptions_;

  // Main loop: the clean cache's stored configuration.
  std::array<std::uint8_t, 32> cacheConsistencyHash_{};
  std::atomic<std::uint32_t> configBitmask_{0};

  std::unique_ptr<QMEKextControl> control_;
  std::unique_ptr<KextRegistration> registration_;
  const std::shared_ptr<QMEExclusions> timeMachineExclusions_ = std::make_shared<QMEExclusions>();
  std::unique_ptr<QMEExclusions> rootExclusions_;
  std::unique_ptr<QMECleanCache> cleanCache_;
  mutable platform::Mutex interceptsMutex_;
  std::vector<std::shared_ptr<QMEFileIntercept>> intercepts_ QX_GUARDED_BY(interceptsMutex_);
  std::unique_ptr<TimeMachineObserver> timeMachineObserver_;
  platform::Timer timer_;
  std::unique_ptr<QAVGlobalSettingsClient> commonSettings_;
  std::atomic<bool> onAccessEnabled_{false};
  // Main loop: a start has opened the channels (and no stop came since).
  bool started_ = false;
  platform::Mutex throttleMutex_;
  QMEReportThrottle reportThrottle_ QX_GUARDED_BY(throttleMutex_){kReportThrottleTimeout};
  std::shared_ptr<QMESignatureCheck> signatureCheck_;
  std::atomic<std::shared_ptr<const Configuration>> configuration_;
  std::shared_ptr<foundation::QMEXPCClientHelper> clientHelper_;
  platform::ObserverToken settingsObserver_;

  // Hand-overs and their replies keep count of the clean requests outstanding.
  mutable platform::Mutex cleanerMutex_ QX_ACQUIRED_BEFORE(throttleMutex_);
  std::shared_ptr<QMECleanClient> cleaner_ QX_GUARDED_BY(cleanerMutex_);
  std::uint32_t cleanCount_ QX_GUARDED_BY(cleanerMutex_) = 0;
};
