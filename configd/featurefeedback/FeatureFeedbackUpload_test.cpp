/*
 * Runs the feature-usage reports against a local HTTP store and a separate heartbeat process, then
 * checks what arrived, what was logged and what stayed in the settings. The upload tests start the
 * store before the feedback object and pass it an environment that records each report before the
 * real upload takes it. Because start blocks until its upload ends, it runs on a thread of its own
 * while the test moves the clock, watches the timers and controls when the store answers. The last
 * test needs no store: it polls the heartbeat part of the report while another process keeps
 * counting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "configd/featurefeedback/FeatureFeedbackTestSupport.h"
#include "platform/json/Json.h"
#include "platform/notify/NotificationCenter.h"
#include "support/feedback/QGCTidepostBroker.h"
#include "testing/heartbeatdaemon/HeartbeatDaemonProcess.h"
#include "testing/httpserver/FeedbackStore.h"
#include "testing/testkit/Eventually.h"

namespace {

using featurefeedbacktest::at;
using featurefeedbacktest::FeedbackFixture;
using platform::Value;
using namespace std::chrono_literals;

constexpr const char* kUploaded = "Feedback json file was successfully uploaded (status code: 200).";

// Reports may be sent from the main loop or from the thread that runs start, so the recorded ones
// have a lock of their own.
class UploadTest : public FeedbackFixture {
 protected:
  // The real upload, remembering what it was given.
  QAVFeatureFeedback::Environment uploading() {
    auto environment = this->environment();
    // The function captures the fixture, so a feedback object made with it must be gone before the
    // fixture is. The report is recorded before the upload starts, so it is already there when the
    // store sees the request.
    environment.send = [this](const Value& report, const std::string& folder, foundation::Error* error) {
      {
        // The inner scope releases the lock before sendData runs, so given does not have to wait
        // for the broker.
        platform::MutexLock lock(mutex_);
        given_.push_back(report);
      }
      return support::QGCTidepostBroker::sendData(report, folder, error);
    };
    return environment;
  }
  // An index with no report yet gives a null value, so a comparison fails instead of reading past
  // the end.
  Value given(std::size_t index) QX_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return index < given_.size() ? given_[index] : Value();
  }

  logcapture::SystemLog systemLog;
  platform::Mutex mutex_;
  std::vector<Value> given_ QX_GUARDED_BY(mutex_);
};

TEST_F(UploadTest, AReportIsStoredInItsFolderAsItWasSent) {
  fill();
  httpserver::FeedbackStore store(root);
  auto feedback = make(uploading());
  std::atomic<int> outcomes = 0;
  const auto observer = platform::NotificationCenter::local().addObserver(
      platform::NotificationFilter(support::kQMETidepostBrokerSendDataNotification),
      [&](const platform::Notification&) { ++outcomes; });
  // On a thread of its own, whose log lines the test reads.
  std::thread sender([&] {
    // The send is posted so that it runs inside the loop that the next line drives. The loop stops
    // at the first outcome; the 60 seconds are only the upper bound.
    mainLoop.post([&] { EXPECT_TRUE(feedback->sendFeatureFeedback()); });
    EXPECT_TRUE(mainLoop.runFor(60s, [&] { return outcomes > 0; }));
  });
  sender.join();

  const auto request = store.server().nextRequest();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "PUT");
  // A search that may match only at position 0 is a prefix test: it gives 0 when the target begins
  // with the folder.
  EXPECT_EQ(request->target.rfind("/feedback/featureusage/", 0), 0u) << request->target;
  EXPECT_EQ(request->target.substr(request->target.size() - 5), ".json");
  EXPECT_EQ(request->body, platform::json::toJsonText(given(0)));
  EXPECT_EQ(at(*platform::json::fromJsonText(request->body), "scans/0/results/threatsFound"), Value(2));
  // The first line tells that the upload was started, the second that the store answered 200, so
  // both are needed for a complete upload.
  EXPECT_EQ(systemLog.count("Successfully send the feature feedback"), 1u);
  EXPECT_EQ(systemLog.count(kUploaded), 1u);
}

TEST_F(UploadTest, TheStartUpReportsOutcomeArrivesAfterTheTimerWasAdded) {
  fill();
  set(*common, "FeatureFeedbackSendAfterStart", true);
  // The stall holds the answer back until the command further down sets it to 0, which keeps start
  // waiting in between.
  httpserver::FeedbackStore store(root, {{}, {}, true, {"--stall", "/feedback/featureusage/*", "600"}});
  auto feedback = make(uploading());
  std::thread reporter([&] { feedback->start(); });
  ASSERT_TRUE(store.server().nextRequest());
  // start registers its delayed addition before it sets this timer. Once the timer is visible,
  // moving the clock cannot come too early. One second is enough when the random number is a
  // multiple of 600: (0 % 600) + 1 = 1.
  ASSERT_TRUE(testkit::eventually([&] { return feedback->initializationTimer().has_value(); }));
  clock->advance(1s);
  ASSERT_TRUE(testkit::eventually([&] { return feedback->feedbackTimer().has_value(); }));
  // Only now does the store answer.
  ASSERT_TRUE(store.server().command("stall /feedback/featureusage/* 0"));
  reporter.join();
  EXPECT_EQ(systemLog.count(kUploaded), 1u);
  // The inventory was stored for the next start.
  EXPECT_TRUE(common->dataForKey("FeatureFeedbackHardwareTelemetry").isData());
}

TEST_F(UploadTest, TheReportThreadWaitsForAnOutcomeNoLongerThanTheUploadsTimeOut) {
  set(*common, "FeatureFeedbackSendAfterStart", true);
  httpserver::FeedbackStore store(root, {{}, {}, true, {"--stall", "/feedback/featureusage/*", "600"}});
  auto environment = uploading();
  // This limit runs on the steady clock, not on the test's clock, so a real second has to pass.
  environment.uploadTimeout = 1s;
  auto feedback = make(environment);
  std::thread reporter([&] { feedback->start(); });
  ASSERT_TRUE(store.server().nextRequest());
  ASSERT_TRUE(testkit::eventually([&] { return feedback->initializationTimer().has_value(); }));
  // The wait gives up only after the six-hour timer was added, so without this step the join would
  // not return.
  clock->advance(1s);
  reporter.join();
  EXPECT_EQ(systemLog.count("The start-up feature feedback got no outcome in time"), 1u);
  EXPECT_EQ(systemLog.count(kUploaded), 0u);
}

TEST_F(UploadTest, TheRequestCountIsRestartedWithoutLosingCountsStoredMeanwhile) {
  // The heartbeat domain served on a loop of its own, as the daemon does.
  platform::RunLoop serviceLoop;
  std::thread service([&] { serviceLoop.run(); });
  std::atomic<bool> published = false;
  serviceLoop.post([&] { published = heartbeat->publishService(serviceLoop); });
  ASSERT_TRUE(testkit::eventually([&] { return published.load(); }));
  heartbeatdaemon::HeartbeatDaemonProcess daemon;

  auto feedback = make();
  std::atomic<bool> counting = true;
  std::vector<std::int64_t> taken;
  // Only this thread touches the list until the join, after which the test reads it, so it needs
  // no lock.
  std::thread reports([&] {
    while (counting) {
      const Value count = at(Value(*feedback->heartbeatSettings()), "HeartbeatHealthXPCRequestCount");
      if (count.int64Value() > 0) taken.push_back(count.int64Value());
    }
  });
  const auto resets = daemon.count(500);
  counting = false;
  reports.join();
  ASSERT_TRUE(resets);
  // One more read picks up a count that was stored after the polling thread's last look.
  const Value last = at(Value(*feedback->heartbeatSettings()), "HeartbeatHealthXPCRequestCount");
  if (last.int64Value() > 0) taken.push_back(last.int64Value());

  // A count the daemon found restarted right after storing it was taken by
  // a report, never dropped; none was taken twice.
  const std::set<std::int64_t> reported(taken.begin(), taken.end());
  // The set drops duplicates, so equal sizes mean that no count was taken twice.
  EXPECT_EQ(reported.size(), taken.size());
  for (long reset : *resets) EXPECT_TRUE(reported.count(reset)) << "count " << reset << " was lost";
  EXPECT_TRUE(reported.count(500));
  EXPECT_EQ(heartbeat->objectForKey("HeartbeatHealthXPCRequestCount"), Value(0));

  // Posted in this order, the domain is destroyed on the loop that serves it before that loop
  // stops.
  serviceLoop.post([&] { heartbeat.reset(); });
  serviceLoop.post([&] { serviceLoop.stop(); });
  service.join();
}

}  // namespace
