/*
 * Drives the reporter's timers with a manual clock and checks when reports are sent. start() runs
 * on a thread of its own, because it waits there until the six-hour timer is added, while due
 * timers fire when the test runs its main loop. So a test starts the reporter, advances the clock,
 * joins the thread and then runs the loop until the effect shows. Changed settings are tested too,
 * both through the domains and by handing a notification straight to the reporter.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <thread>

#include "configd/featurefeedback/FeatureFeedbackTestSupport.h"
#include "foundation/settingsclient/QAVGlobalSettingsProtocol.h"
#include "testing/testkit/Eventually.h"

namespace {

using featurefeedbacktest::FeedbackFixture;
using platform::Dictionary;
using platform::Value;
using namespace std::chrono_literals;

class TimerTest : public FeedbackFixture {
 protected:
  // Starts the report thread and waits until its timers are scheduled.
  void startReporter(QAVFeatureFeedback& feedback) {
    // The thread uses the reporter by reference, so the reporter has to stay alive until
    // joinReporter() has returned.
    thread_ = std::thread([&feedback] { feedback.start(); });
    ASSERT_TRUE(testkit::eventually([&] { return feedback.initializationTimer().has_value(); }));
  }
  // Can be called again after the thread has been joined, as the destructor does after tests that
  // joined it themselves.
  void joinReporter() {
    if (thread_.joinable()) thread_.join();
  }
  // Runs the report thread to its end (the six-hour timer is added 1 s
  // late); when it was started.
  platform::Clock::time_point startedWithItsTimers(QAVFeatureFeedback& feedback) {
    // Read before the thread starts; the clock moves just when a test advances it, so this is also
    // the moment from which the reporter counts.
    const auto startedAt = clock->now();
    startReporter(feedback);
    clock->advance(1s);
    joinReporter();
    return startedAt;
  }
  // Destroying a std::thread that was never joined would terminate the whole test program.
  ~TimerTest() override { joinReporter(); }

  // Runs the test's main loop until the condition holds.
  bool runUntil(const std::function<bool()>& condition) {
    return mainLoop.runFor(60s, condition) && condition();
  }

  std::thread thread_;
};

TEST_F(TimerTest, TheSixHourTimerIsAddedOneTo600SecondsLate) {
  struct Row {
    std::uint32_t random;
    std::chrono::seconds delay;
  };
  // The delay is the random number modulo 600, plus 1 s. So 599 gives 600 s, 600 wraps to 1 s, and
  // 4294967295 leaves 495 and gives 496 s.
  for (const Row& row : {Row{0, 1s}, Row{599, 600s}, Row{600, 1s}, Row{0xFFFFFFFFu, 496s}}) {
    SCOPED_TRACE(row.random);
    auto environment = this->environment();
    environment.random = [&row] { return row.random; };
    auto feedback = make(environment);
    const auto startedAt = clock->now();
    startReporter(*feedback);
    EXPECT_EQ(feedback->initializationTimer(), startedAt + 60s);
    EXPECT_EQ(feedback->customerIdRefreshTimer(), startedAt + 3600s);
    clock->advance(row.delay - 1s);
    // Not due yet, so certainly not added.
    EXPECT_FALSE(feedback->feedbackTimer());
    clock->advance(1s);
    // The thread ends once the timer is added.
    joinReporter();
    // The six hours count from the moment the timer is added, not from the start: with a delay of
    // 600 s it is due 22200 s after the start.
    EXPECT_EQ(feedback->feedbackTimer(), startedAt + row.delay + 21600s);
  }
  // The clock has passed the 60 s timer in some rows, but the main loop never ran, so nothing
  // could fire.
  EXPECT_TRUE(sent().empty());
}

TEST_F(TimerTest, TheTimersReportAndRefreshTheCustomerIdentifier) {
  fill();
  auto feedback = make();
  const auto startedAt = startedWithItsTimers(*feedback);

  // One second has already gone by in startedWithItsTimers(), so this reaches exactly the 60 s of
  // the first timer.
  clock->advance(59s);
  // The timer fires once and is then cleared, which is how the test sees that it ran.
  ASSERT_TRUE(runUntil([&] { return !feedback->initializationTimer(); }));
  EXPECT_EQ(sent().size(), 1u);
  // The report contains the customer identifier, but building it must not count as a request for
  // it; that is left to the one-hour timer below.
  EXPECT_EQ(common->customerIdRequests, 0);

  clock->advance(3600s - 60s);
  ASSERT_TRUE(runUntil([&] { return !feedback->customerIdRefreshTimer(); }));
  EXPECT_EQ(common->customerIdRequests, 1);
  EXPECT_EQ(sent().size(), 1u);

  // Every six hours from the moment it was added.
  clock->advance(startedAt + 1s + 21600s - clock->now());
  ASSERT_TRUE(waitForSent(2));
  clock->advance(21600s);
  ASSERT_TRUE(waitForSent(3));
  // After firing twice the timer is set for its third interval, still counted from when it was
  // added, so the due times do not drift.
  EXPECT_EQ(feedback->feedbackTimer(), startedAt + 1s + 3 * 21600s);
}

TEST_F(TimerTest, SwitchedOffTheTimersSendNothingButAProductVersionChangeStillDoes) {
  fill();
  set(*common, "FeatureFeedbackEnabled", false);
  auto feedback = make();
  const auto startedAt = startedWithItsTimers(*feedback);

  clock->advance(59s);
  ASSERT_TRUE(runUntil([&] { return !feedback->initializationTimer(); }));
  clock->advance(startedAt + 1s + 21600s - clock->now());
  // A later due time proves that the timer did fire; without this wait, the empty list below could
  // just mean that nothing had run yet.
  ASSERT_TRUE(runUntil([&] { return feedback->feedbackTimer() > startedAt + 1s + 21600s; }));
  EXPECT_TRUE(sent().empty());

  // Announced as the domains announce every change, to every process.
  common->setObject(Value("2.0.0"), "ProductVersion", Value("com.quarix.component.TestTool"));
  ASSERT_TRUE(waitForSent(1));
  // Switched on again: a report at once.
  common->setObject(Value(true), "FeatureFeedbackEnabled", Value("com.quarix.component.TestTool"));
  ASSERT_TRUE(waitForSent(2));
}

TEST_F(TimerTest, StoppedWhileWaitingTheReportThreadEnds) {
  auto feedback = make();
  startReporter(*feedback);
  // The clock is never advanced here, so stop() is what ends the wait in start(); otherwise the
  // join below would hang.
  feedback->stop();
  joinReporter();
  EXPECT_FALSE(feedback->feedbackTimer());
}

TEST_F(TimerTest, WhichChangesSendAReport) {
  struct Row {
    const char* name;
    const char* key;
    std::function<void(FeedbackFixture&)> settings;
    bool sends;
    std::optional<std::uint32_t> poster = ::geteuid();
  };
  // Stores the setting before the reporter is made, so storing it cannot send a report by itself.
  // The notification names just the key, so the reporter has to look up the value: the first two
  // rows differ in nothing else.
  const auto with = [](const char* key, Value value) {
    return [key, value](FeedbackFixture& f) { f.common->setObject(value, key, Value()); };
  };
  const auto nothing = [](FeedbackFixture&) {};
  const Row rows[] = {
      {"switched_on", "FeatureFeedbackEnabled", with("FeatureFeedbackEnabled", true), true},
      {"switched_off", "FeatureFeedbackEnabled", with("FeatureFeedbackEnabled", false), false},
      {"counter_with_sending_on", "BadIPEventCounter",
       with("FeatureFeedbackSendAfterEventCounterUpdate", true), true},
      {"other_counter_with_sending_on", "BadURLEventNotSentCounter",
       with("FeatureFeedbackSendAfterEventCounterUpdate", true), true},
      {"counter_without_the_setting", "BadURLEventCounter", nothing, false},
      {"counter_with_sending_off", "BadIPEventNotSentCounter",
       with("FeatureFeedbackSendAfterEventCounterUpdate", false), false},
      {"product_version", "ProductVersion", nothing, true},
      {"product_version_while_switched_off", "ProductVersion", with("FeatureFeedbackEnabled", false), true},
      {"another_key", "AutoLaunch", nothing, false},
      // Posted by another user, or by nobody known: not a change of ours.
      {"posted_by_another_user", "ProductVersion", nothing, false, 4321},
      {"poster_unknown", "ProductVersion", nothing, false, std::nullopt},
  };
  // A running total, because clear() does not empty the list of sent reports.
  std::size_t expected = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clear();
    fill();
    row.settings(*this);
    auto feedback = make();
    platform::Notification notification{
        QAVGlobalSettingsDidChangeNotification, "", nullptr,
        Value(Dictionary{{QAVGlobalSettingsKeyModified, row.key},
                         {QAVGlobalSettingsModificationType, QAVGlobalSettingsValueModified},
                         {QAVGlobalSettingsModifiedSource, "com.quarix.component.TestTool"}}),
        row.poster};
    // Calls the handler directly and checks at once, without running the loop: a report caused by
    // a change is sent before the handler returns.
    feedback->handleGlobalSettingsDidChange(notification);
    if (row.sends) ++expected;
    EXPECT_EQ(sent().size(), expected);
  }
}

}  // namespace
