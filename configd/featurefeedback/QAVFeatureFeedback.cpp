/*
 * Decides when a feature-usage report is built and hands it to the upload. The start-up run on the
 * report thread, the timers on the main loop and the setting changes heard there all end in
 * sendFeatureFeedback. start keeps the report thread's loop running until the six-hour timer was
 * added and the start-up upload has ended, and stop cuts that wait short. One mutex guards the
 * loop pointer and the stop flag, a second the timers, and a third the version values of the
 * report.
 */
#include "configd/featurefeedback/QAVFeatureFeedback.h"

#include <unistd.h>

#include <array>

#include "configd/featurefeedback/FeatureFeedbackKeys.h"
#include "foundation/logger/Logger.h"
#include "foundation/settingsclient/QAVGlobalSettingsProtocol.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/system/Random.h"
#include "support/feedback/QGCTidepostBroker.h"

using platform::Value;

namespace {

// The common settings whose change sends a report.
constexpr std::array<const char*, 4> kEventCounters = {"BadIPEventCounter", "BadIPEventNotSentCounter",
                                                       "BadURLEventCounter", "BadURLEventNotSentCounter"};
constexpr const char* kProductVersionKey = "ProductVersion";

std::optional<platform::Clock::time_point> fireDateOf(const platform::Timer& timer) {
  if (!timer.isValid()) return std::nullopt;
  return timer.fireDate();
}

}  // namespace

// The main loop is chosen from the environment_ member, as the parameter has been moved from by
// then, so environment_ must stay declared before mainLoop_. The observer is added last, in the
// body, because its handler uses the other members.
QAVFeatureFeedback::QAVFeatureFeedback(QAVGlobalSettings* commonPreferences,
                                       QAVGlobalSettings* deviceControlPreferences,
                                       QAVGlobalSettings* updatePreferences,
                                       QAVGlobalSettings* webControlPreferences,
                                       QAVGlobalSettings* heartbeatPreferences,
                                       QAVGlobalSettings* scansPreferences,
                                       QAVGlobalSettings* helmPreferences, Environment environment)
    : commonPreferences_(commonPreferences),
      deviceControlPreferences_(deviceControlPreferences),
      updatePreferences_(updatePreferences),
      webControlPreferences_(webControlPreferences),
      heartbeatPreferences_(heartbeatPreferences),
      scansPreferences_(scansPreferences),
      helmPreferences_(helmPreferences),
      environment_(std::move(environment)),
      mainLoop_(environment_.mainLoop ? *environment_.mainLoop : platform::RunLoop::main()) {
  changeObserver_ = platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter(QAVGlobalSettingsDidChangeNotification),
      [this](const platform::Notification& notification) { handleGlobalSettingsDidChange(notification); },
      &mainLoop_);
}

// The order matters. Without the observer no setting change starts another report, and stop lets
// the join return. The timers are invalidated only after the join, because until then the report
// thread can still add them.
QAVFeatureFeedback::~QAVFeatureFeedback() {
  changeObserver_.remove();
  stop();
  if (reportThread_.joinable()) reportThread_.join();
  platform::MutexLock lock(timersMutex_);
  feedbackTimer_.invalidate();
  initializationTimer_.invalidate();
  customerIdRefreshTimer_.invalidate();
}

void QAVFeatureFeedback::startThread() {
  // A finished thread stays joinable until the destructor joins it, so a second call does nothing
  // even after the first run has ended.
  if (reportThread_.joinable()) return;
  reportThread_ = std::thread([this] {
    quarixlogger_open("QuarixPolicyd", "com.quarix.deskguard");
    start();
    quarixlogger_close();
  });
}

// start checks the flag and publishes its loop under the same lock. A stop therefore either comes
// first and start returns at once, or it finds the loop and stops it. The flag is not cleared
// again, so a stopped object cannot be restarted.
void QAVFeatureFeedback::stop() {
  platform::MutexLock lock(threadMutex_);
  stopped_ = true;
  if (reportLoop_) reportLoop_->stop();
}

std::uint32_t QAVFeatureFeedback::randomNumber() const {
  if (environment_.random) return environment_.random();
  std::uint32_t number = 0;
  platform::fillRandom(std::span(reinterpret_cast<std::uint8_t*>(&number), sizeof number));
  return number;
}

void QAVFeatureFeedback::start() {
  platform::RunLoop& loop = platform::RunLoop::current();
  // The clock is set before a timer is added, so that the delay below follows the environment's
  // clock.
  loop.setClock(environment_.clock);
  {
    platform::MutexLock lock(threadMutex_);
    if (stopped_) return;
    reportLoop_ = &loop;
  }

  // The inventory, refreshed in full and kept for the reports and the next start.
  const auto inventory = storedInventory();
  inventory->updateHardwareTelemetry();
  if (commonPreferences_) {
    // When archiving gives nothing, the inventory stored earlier stays as it is.
    if (auto archive = inventory->archivedData())
      commonPreferences_->setObject(Value(std::move(*archive)), kFeatureFeedbackHardwareTelemetry, Value());
  }

  // True only when an upload was really started; otherwise there is no outcome to wait for. The
  // setting is asked first, so no report is built when it is missing or false.
  const bool uploading = settingIsTrue(kFeatureFeedbackSendAfterStart) && sendFeatureFeedback();

  // The six-hour timer joins the main loop a while later, so that machines
  // started together do not report together.
  bool added = false;
  // The delay lies between 1 and 600 seconds: a random number of 0 gives 1, 599 gives 600 and 600
  // gives 1 again.
  const std::chrono::seconds delay((randomNumber() % kFeedbackTimerSpread) + 1);
  // This timer fires on the loop of the calling thread, the same thread that reads the flag while
  // waiting, so the flag needs no lock.
  const platform::Timer delayedAddition = loop.addTimer(delay, false, [this, &added] {
    platform::MutexLock lock(timersMutex_);
    feedbackTimer_ = mainLoop_.addTimer(kFeedbackInterval, true, [this] { featureFeedbackQuery(); });
    added = true;
  });
  {
    platform::MutexLock lock(timersMutex_);
    initializationTimer_ =
        mainLoop_.addTimer(kInitializationInterval, false, [this] { featureFeedbackQuery(); });
    customerIdRefreshTimer_ =
        mainLoop_.addTimer(kCustomerIdRefreshInterval, false, [this] { refreshCustomerId(); });
  }
  waitOnReportLoop(loop, added, uploading);

  // The loop belongs to this thread, so the pointer is cleared before start returns and a later
  // stop does not reach for it.
  platform::MutexLock lock(threadMutex_);
  reportLoop_ = nullptr;
}

void QAVFeatureFeedback::waitOnReportLoop(platform::RunLoop& loop, const bool& added, bool uploading) {
  // The outcome of the start-up upload arrives on this thread's loop, which
  // must keep running until then (at most the upload's time-out).
  bool ended = !uploading;
  // Real time is used here, whatever clock the environment gives to the timers.
  const auto uploadDeadline = std::chrono::steady_clock::now() + environment_.uploadTimeout;
  const platform::ObserverToken outcome = platform::NotificationCenter::local().addObserver(
      platform::NotificationFilter(support::kQMETidepostBrokerSendDataNotification),
      [&](const platform::Notification&) {
        // Uploads started from the main loop post the same notification. Only an outcome delivered
        // on this loop ends the wait.
        if (loop.isCurrent()) ended = true;
      });
  const auto done = [&] { return added && ended; };
  while (!done()) {
    {
      platform::MutexLock lock(threadMutex_);
      if (stopped_) break;
    }
    // The time-out alone does not end the wait. With a delay of 600 seconds and a time-out of 61,
    // an upload without an outcome keeps the loop running until the timer is added at 600.
    if (std::chrono::steady_clock::now() >= uploadDeadline && added) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "The start-up feature feedback got no outcome in time");
      break;
    }
    // Running in slices of a second means that the stop flag is looked at again even if stop was
    // called while the loop was not running.
    loop.runFor(std::chrono::seconds(1), done);
  }
}

bool QAVFeatureFeedback::settingIsTrue(const char* key) {
  if (!commonPreferences_) return false;
  const Value value = commonPreferences_->objectForKey(key);
  return !value.isNull() && value.boolValue();
}

// A missing setting counts as enabled here, while settingIsTrue takes a missing one as false.
bool QAVFeatureFeedback::reportsEnabled() {
  if (!commonPreferences_) return true;
  const Value enabled = commonPreferences_->objectForKey(kFeatureFeedbackEnabled);
  return enabled.isNull() || enabled.boolValue();
}

void QAVFeatureFeedback::featureFeedbackQuery() {
  if (reportsEnabled()) sendFeatureFeedback();
}

void QAVFeatureFeedback::refreshCustomerId() {
  if (commonPreferences_) commonPreferences_->stringForKey("LiveProtectionCustomerID");
}

void QAVFeatureFeedback::handleGlobalSettingsDidChange(const platform::Notification& notification) {
  // Any local user may post this notification; only the domains of this
  // process announce real changes.
  if (notification.posterUid != ::geteuid()) return;
  // A notification without the key, or with one that is no text, is ignored.
  const Value* modified = notification.userInfo.find(QAVGlobalSettingsKeyModified);
  const std::string* key = modified ? modified->asString() : nullptr;
  if (!key) return;
  if (*key == kFeatureFeedbackEnabled) {
    // Only switching the reports on sends one; a change to false or a removed value does not.
    if (settingIsTrue(kFeatureFeedbackEnabled)) sendFeatureFeedback();
    return;
  }
  for (const char* counter : kEventCounters) {
    if (*key != counter) continue;
    if (settingIsTrue(kFeatureFeedbackSendAfterEventCounterUpdate)) sendFeatureFeedback();
    return;
  }
  if (*key == kProductVersionKey) sendFeatureFeedback();
}

// Whether a report is due is decided by the callers. The result tells that the upload was started,
// not that it was stored; the outcome comes later as a notification.
bool QAVFeatureFeedback::sendFeatureFeedback() {
  const Value report = featureFeedback();
  foundation::Error error;
  const bool started = environment_.send
                           ? environment_.send(report, kQMEFeatureFeedbackFolder, &error)
                           : support::QGCTidepostBroker::sendData(report, kQMEFeatureFeedbackFolder, &error);
  if (started) {
    QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Successfully send the feature feedback");
  } else {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Failed to send the feature feedback; error: %s",
               foundation::description(error).c_str());
  }
  return started;
}

bool QAVFeatureFeedback::isShortVersionExist() const {
  platform::MutexLock lock(reportMutex_);
  return isShortVersionExist_;
}

// The text is copied under the lock, so the caller's copy stays valid when another report is built
// meanwhile.
std::optional<std::string> QAVFeatureFeedback::productVersion() const {
  platform::MutexLock lock(reportMutex_);
  return productVersion_;
}

// Gives nothing until the delayed addition has run, which can be up to ten minutes after start.
std::optional<platform::Clock::time_point> QAVFeatureFeedback::feedbackTimer() const {
  platform::MutexLock lock(timersMutex_);
  return fireDateOf(feedbackTimer_);
}

std::optional<platform::Clock::time_point> QAVFeatureFeedback::initializationTimer() const {
  platform::MutexLock lock(timersMutex_);
  return fireDateOf(initializationTimer_);
}

std::optional<platform::Clock::time_point> QAVFeatureFeedback::customerIdRefreshTimer() const {
  platform::MutexLock lock(timersMutex_);
  return fireDateOf(customerIdRefreshTimer_);
}
