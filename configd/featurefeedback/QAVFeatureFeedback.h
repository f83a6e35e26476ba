#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "configd/settings/QAVGlobalSettings.h"
#include "configd/telemetry/QMEHardwareTelemetry.h"
#include "foundation/extensions/Error.h"
#include "platform/core/Mutex.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/profiler/SystemProfiler.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"

// What the feature-usage reports depend on; tests give their own.
struct FeatureFeedbackEnvironment {
  // Where the timers and the change notifications run (the main run loop
  // when null).
  platform::RunLoop* mainLoop = nullptr;
  // The report thread's loop and the timers take their time from it.
  std::shared_ptr<platform::Clock> clock = platform::systemClock();
  // The random number that delays the six-hour timer (kernel random when empty).
  std::function<std::uint32_t()> random;
  std::shared_ptr<platform::SystemProfiler> profiler = platform::systemProfiler();
  // Starts an upload (QGCTidepostBroker::sendData when empty).
  std::function<bool(const platform::Value&, const std::string&, foundation::Error*)> send;
  // The longest the report thread waits for the outcome of the upload it
  // started: the upload's own time-out and a little more.
  std::chrono::milliseconds uploadTimeout{std::chrono::seconds(61)};
};

// The feature-usage reports: one JSON object from the settings of seven
// domains, the hardware inventory and the stored scan definitions, uploaded
// into the feedback store's folder "featureusage" after start-up, every six
// hours and on a few setting changes.
//
// Threads: made and destroyed on the main thread. `start` is the body of the
// report thread (`startThread` runs it on a thread of the object's own);
// timers, change notifications and their reports run on the main run loop.
// Reports may be built on both threads at once: the domains guard themselves,
// and the report's own state has its lock.
class QAVFeatureFeedback {
 public:
  using Environment = FeatureFeedbackEnvironment;

  static constexpr std::chrono::seconds kInitializationInterval{60};
  static constexpr std::chrono::seconds kCustomerIdRefreshInterval{3600};
  static constexpr std::chrono::seconds kFeedbackInterval{21600};
  // The six-hour timer is added (random mod this) + 1 seconds after start-up.
  static constexpr std::uint32_t kFeedbackTimerSpread = 600;

  // Any domain may be null: its part of the report is left out. The domains
  // outlive the object.
  QAVFeatureFeedback(QAVGlobalSettings* commonPreferences, QAVGlobalSettings* deviceControlPreferences,
                     QAVGlobalSettings* updatePreferences, QAVGlobalSettings* webControlPreferences,
                     QAVGlobalSettings* heartbeatPreferences, QAVGlobalSettings* scansPreferences,
                     QAVGlobalSettings* helmPreferences, Environment environment = {});
  // Ends the report thread (its waiting is cut short) and the timers.
  ~QAVFeatureFeedback();
  QAVFeatureFeedback(const QAVFeatureFeedback&) = delete;
  QAVFeatureFeedback& operator=(const QAVFeatureFeedback&) = delete;

  // The report thread's body, on the calling thread: the inventory, the
  // start-up report, the timers; returns once the six-hour timer has been
  // added and the start-up report's upload has ended (or `stop`).
  void start();
  // Runs `start` on a new thread, once.
  void startThread();
  // Cuts the report thread's waiting short. Any thread.
  void stop();

  // Timer actions and the change handler (main run loop). The handler hears
  // only notifications this process's user posted.
  void featureFeedbackQuery();
  void refreshCustomerId();
  void handleGlobalSettingsDidChange(const platform::Notification& notification);

  // The report. Building one restarts the heartbeat's request count.
  platform::Value featureFeedback();
  // Builds the report and starts its upload; YES once started.
  bool sendFeatureFeedback();

  // The parts of the report; nothing when their domain is missing (or, for
  // "autoUpdate", when the primary server has no location name).
  std::optional<platform::Dictionary> onAccessSettings();
  std::optional<platform::Dictionary> deviceControlSettings();
  std::optional<platform::Dictionary> autoUpdateSettings();
  std::optional<platform::Dictionary> webProtectionSettings();
  std::optional<platform::Dictionary> mtdReportsSettings();
  std::optional<platform::Dictionary> heartbeatSettings();
  std::optional<platform::Dictionary> helmSettings();
  std::optional<platform::Dictionary> hardwareTelemetry();
  std::optional<platform::Array> scansTelemetry();

  // The mappings of the report's values.
  static std::string disinfectActionStringToActionValue(const platform::Value& code);
  static std::optional<std::string> autoUpdateLocationForLocationType(std::int64_t type,
                                                                      const std::string& url);
  static bool policyContainExemptions(const platform::Dictionary& policy);
  static std::string policyAccessRight(const platform::Dictionary& policy);
  static std::string threatActionName(const platform::Value& action);

  bool isShortVersionExist() const QX_EXCLUDES(reportMutex_);
  std::optional<std::string> productVersion() const QX_EXCLUDES(reportMutex_);
  // The fire dates of the three timers while they are scheduled.
  std::optional<platform::Clock::time_point> feedbackTimer() const QX_EXCLUDES(timersMutex_);
  std::optional<platform::Clock::time_point> initializationTimer() const QX_EXCLUDES(timersMutex_);
  std::optional<platform::Clock::time_point> customerIdRefreshTimer() const QX_EXCLUDES(timersMutex_);

 private:
  void readProductVersion() QX_REQUIRES(reportMutex_);
  // The inventory kept in the common domain, or a new one when there is none
  // or it does not read back.
  std::shared_ptr<QMEHardwareTelemetry> storedInventory();
  bool reportsEnabled();
  // True when the setting is present and true.
  bool settingIsTrue(const char* key);
  std::uint32_t randomNumber() const;
  // Runs the report thread's loop until the six-hour timer is `added` and
  // the start-up upload (when `uploading`) has ended.
  void waitOnReportLoop(platform::RunLoop& loop, const bool& added, bool uploading);

  QAVGlobalSettings* const commonPreferences_;
  QAVGlobalSettings* const deviceControlPreferences_;
  QAVGlobalSettings* const updatePreferences_;
  QAVGlobalSettings* const webControlPreferences_;
  QAVGlobalSettings* const heartbeatPreferences_;
  QAVGlobalSettings* const scansPreferences_;
  QAVGlobalSettings* const helmPreferences_;
  const Environment environment_;
  platform::RunLoop& mainLoop_;

  mutable platform::Mutex reportMutex_;
  bool isShortVersionExist_ QX_GUARDED_BY(reportMutex_) = false;
  std::optional<std::string> productVersion_ QX_GUARDED_BY(reportMutex_);

  mutable platform::Mutex timersMutex_;
  platform::Timer feedbackTimer_ QX_GUARDED_BY(timersMutex_);
  platform::Timer initializationTimer_ QX_GUARDED_BY(timersMutex_);
  platform::Timer customerIdRefreshTimer_ QX_GUARDED_BY(timersMutex_);

  platform::Mutex threadMutex_;
  platform::RunLoop* reportLoop_ QX_GUARDED_BY(threadMutex_) = nullptr;
  bool stopped_ QX_GUARDED_BY(threadMutex_) = false;
  std::thread reportThread_;

  platform::ObserverToken changeObserver_;
};
