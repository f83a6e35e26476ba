#include <gtest/gtest.h>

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
    thread_ = std::thread([&feedback] { feedback.start(); });
    ASSERT_TRUE(testkit::eventually([&] { return feedback.initializationTimer().has_value(); }));
  }
  void joinReporter() {
    if (thread_.joinable()) thread_.join();
  }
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
    EXPECT_EQ(feedback->feedbackTimer(), startedAt + row.delay + 21600s);
  }
  EXPECT_TRUE(sent().empty());
}

TEST_F(TimerTest, TheTimersReportAndRefreshTheCustomerIdentifier) {
  fill();
  auto feedback = make();
  const auto startedAt = clock->now();
  startReporter(*feedback);
  clock->advance(1s);
  joinReporter();

  clock->advance(59s);
  ASSERT_TRUE(runUntil([&] { return !feedback->initializationTimer(); }));
  EXPECT_EQ(sent().size(), 1u);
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
  EXPECT_EQ(feedback->feedbackTimer(), startedAt + 1s + 3 * 21600s);
}

TEST_F(TimerTest, SwitchedOffTheTimersSendNothingButAProductVersionChangeStillDoes) {
  fill();
  set(*common, "FeatureFeedbackEnabled", false);
  auto feedback = make();
  const auto startedAt = clock->now();
  startReporter(*feedback);
  clock->advance(1s);
  joinReporter();

  clock->advance(59s);
  ASSERT_TRUE(runUntil([&] { return !feedback->initializationTimer(); }));
  clock->advance(startedAt + 1s + 21600s - clock->now());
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
  feedback->stop();
  joinReporter();
  EXPECT_FALSE(feedback->feedbackTimer());
}

TEST_F(TimerTest, WhichChangesSendAReport) {
  struct Row {
    const char* name;
    const char* key;
    std::function<void(FeedbackFixture&)> before;  // settings at construction
    std::function<void(FeedbackFixture&)> change;  // the change announced
    bool sends;
  };
  const auto to = [](const char* key, Value value) {
    return [key, value](FeedbackFixture& f) { f.common->setObject(value, key, Value()); };
  };
  const auto nothing = [](FeedbackFixture&) {};
  const Row rows[] = {
      {"switched_on", "FeatureFeedbackEnabled", to("FeatureFeedbackEnabled", false),
       to("FeatureFeedbackEnabled", true), true},
      {"switched_off", "FeatureFeedbackEnabled", nothing, to("FeatureFeedbackEnabled", false), false},
      {"counter_with_sending_on", "BadIPEventCounter", to("FeatureFeedbackSendAfterEventCounterUpdate", true),
       to("BadIPEventCounter", 4), true},
      {"other_counter_with_sending_on", "BadURLEventNotSentCounter",
       to("FeatureFeedbackSendAfterEventCounterUpdate", true), to("BadURLEventNotSentCounter", 9), true},
      {"counter_without_the_setting", "BadURLEventCounter", nothing, to("BadURLEventCounter", 6), false},
      {"counter_with_sending_off", "BadIPEventNotSentCounter",
       to("FeatureFeedbackSendAfterEventCounterUpdate", false), to("BadIPEventNotSentCounter", 2), false},
      {"product_version", "ProductVersion", nothing, to("ProductVersion", "2.0.0"), true},
      {"another_key", "AutoLaunch", nothing, to("AutoLaunch", false), false},
      // Anyone may post the notification: without a change it sends nothing.
      {"product_version_unchanged", "ProductVersion", nothing, nothing, false},
      {"counter_unchanged", "BadIPEventCounter", to("FeatureFeedbackSendAfterEventCounterUpdate", true),
       nothing, false},
      {"switched_on_unchanged", "FeatureFeedbackEnabled", to("FeatureFeedbackEnabled", true), nothing, false},
  };
  std::size_t expected = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clear();
    fill();
    row.before(*this);
    auto feedback = make();
    row.change(*this);
    feedback->handleGlobalSettingsDidChange(platform::Notification{
        QAVGlobalSettingsDidChangeNotification, "", nullptr,
        Value(Dictionary{{QAVGlobalSettingsKeyModified, row.key},
                         {QAVGlobalSettingsModificationType, QAVGlobalSettingsValueModified},
                         {QAVGlobalSettingsModifiedSource, "com.quarix.component.TestTool"}})});
    if (row.sends) ++expected;
    EXPECT_EQ(sent().size(), expected);
  }
}

}  // namespace
