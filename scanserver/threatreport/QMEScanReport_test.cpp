// The on-access reporter against the quarantine service's stand-in and the
// service manager's, real processes. The pause before a failed entry is sent
// again runs on a clock the test moves.
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/core/Mutex.h"
#include "platform/kext/ScanInfo.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/runloop/ManualClock.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "scanserver/threatreport/OnAccessPopupRecord.h"
#include "scanserver/threatreport/QMEScanReport.h"
#include "testing/qmservice/QMServiceProcess.h"
#include "services/testsupport/ServiceProcess.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;
using platform::Dictionary;
using platform::Value;
using qmservice::Call;
using qmservice::QMServiceProcess;

namespace {

platform::kext::scaninfo_s requestFor(const std::string& path) {
  platform::kext::scaninfo_s request{};
  platform::kext::setPath(request, path);
  return request;
}

// Carries no actions, class or subtype, so a pop-up record made from it has the default actions
// [0] and lacks the other two fields.
const Dictionary kThreat{{"ScanResult", Value(4)}, {"ScanThreat", Value("Quarix-Test-Threat")}};

class ScanReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager.waitReady());
    auto helper = foundation::QMEXPCClientHelper::create();
    // This is the client helper's own delay, set apart from the reporter's pause before a failed
    // entry is sent again, which runs on `clock`.
    helper->setRetryDelay(1);
    reporter = QMEScanReport::create(helper, clock);
  }
  // Members are destroyed in reverse order, so `qm` would otherwise go before the reporter.
  // Dropping the fixture's reference here lets go of the reporter while the service process still
  // exists.
  void TearDown() override { reporter.reset(); }

  QMServiceProcess& startService(std::vector<std::string> arguments = {}) {
    qm.emplace(std::move(arguments));
    EXPECT_TRUE(qm->started());
    return *qm;
  }
  // The next call, or nothing when none comes within `wait`.
  std::optional<Call> nextCall(std::chrono::milliseconds wait = 60s) { return qm->nextCall(wait); }

  // Declared first, so that the sandbox is set up before the service manager process starts and is
  // taken down after it has ended.
  testkit::SandboxRoot root;
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  std::shared_ptr<runlooptest::ManualClock> clock = std::make_shared<runlooptest::ManualClock>();
  std::shared_ptr<QMEScanReport> reporter;
  std::optional<QMServiceProcess> qm;
};

TEST_F(ScanReportTest, EntriesQueuedWhileTheServiceIsDownGoInOrderEachAfterThePreviousAnswer) {
  const Dictionary record = onAccessPopupRecord("/Users/a/f", kThreat, true);
  reporter->log("Started On-access protection");
  reporter->popup(record);
  reporter->reportThreatWithResults(kThreat, requestFor("/Users/a/f"));
  // An entry stays counted until it is answered, and with no service running nothing can be
  // answered yet.
  EXPECT_EQ(reporter->queuedCount(), 3u);

  // A service that does not answer gets the first entry only.
  startService({"--reply", "never"});
  auto first = nextCall();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->selector, kLogOnAccessSelector);
  EXPECT_EQ(first->arguments, (platform::Array{Value("Started On-access protection"), Value(true)}));
  // These 500 ms are real time, unlike the reporter's pause. The service has received the first
  // call and holds it open, so another call arriving now would mean that the queue does not wait
  // for answers.
  EXPECT_EQ(nextCall(500ms), std::nullopt) << "a second call while the first is outstanding";
  EXPECT_EQ(reporter->queuedCount(), 3u);

  // It goes away without answering: everything is sent again, in order.
  qm->kill();
  // The loss may show as a failed call waiting for its pause or as a lost connection, depending on
  // what is noticed first, so either one ends the wait.
  ASSERT_TRUE(testkit::eventually([&] { return reporter->retryPending() || !reporter->qmAvailable(); }));
  startService();
  ASSERT_TRUE(testkit::eventually([&] { return reporter->qmAvailable(); }));
  // If the killed call left its entry waiting for the pause, only this step releases it, because
  // the manual clock does not move by itself.
  clock->advance(QMEScanReport::kRetryDelay);
  // The log text comes first again although the killed service had already received it: without an
  // answer it was never removed from the queue.
  for (const char* selector : {kLogOnAccessSelector, kPopupSelector, kStoreThreatSelector}) {
    auto call = nextCall();
    ASSERT_TRUE(call) << selector;
    EXPECT_EQ(call->selector, selector);
    if (call->selector == kPopupSelector) {
      ASSERT_EQ(call->arguments.size(), 1u);
      EXPECT_EQ(call->arguments[0].find("ThreatName")->stringValue(), "Quarix-Test-Threat");
    }
    if (call->selector == kStoreThreatSelector) {
      // The empty text and the null value are the fixed third and fourth arguments that
      // `reportThreatWithResults` passes to `storeThreat`.
      EXPECT_EQ(call->arguments, (platform::Array{Value(kThreat), Value("/Users/a/f"), Value(""), Value()}));
    }
  }
  EXPECT_TRUE(testkit::eventually([&] { return reporter->queuedCount() == 0; }));
}

TEST_F(ScanReportTest, AFailedCallKeepsItsEntryFirstAndIsSentAgainOnlyAfterThePause) {
  startService({"--reply", "fail"});  // calls fail, the connection stays
  ASSERT_TRUE(testkit::eventually([&] { return reporter->qmAvailable(); }));
  // The threat is queued ahead of the log text so that the selectors tell the two entries apart.
  // If the failed entry were skipped or moved to the back, `logOnAccess` would arrive first.
  reporter->reportThreatWithResults(kThreat, requestFor("/Users/a/first"));
  reporter->log("second");
  auto call = nextCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->selector, kStoreThreatSelector);
  ASSERT_TRUE(testkit::eventually([&] { return reporter->retryPending(); }));
  // A failed call alone does not count as losing the service, so what holds the entry back here is
  // the pause and not a missing connection.
  EXPECT_TRUE(reporter->qmAvailable());
  // Not sent again at once, however long the clock stands still.
  EXPECT_EQ(nextCall(500ms), std::nullopt);
  EXPECT_EQ(reporter->queuedCount(), 2u);

  // The reply mode has to change before the clock moves. Otherwise the second attempt could fail
  // too and start another pause, which nothing in this test would end.
  ASSERT_TRUE(qm->setReply("now"));
  clock->advance(QMEScanReport::kRetryDelay);
  call = nextCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->selector, kStoreThreatSelector);
  EXPECT_EQ(call->arguments.at(1), Value("/Users/a/first"));
  call = nextCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->selector, kLogOnAccessSelector);
  EXPECT_TRUE(testkit::eventually([&] { return reporter->queuedCount() == 0; }));
}

TEST_F(ScanReportTest, AnAnswerOfNoCountsAsDelivered) {
  // Here the service does answer, but with a refusal. The reporter ignores that value, so "two"
  // follows "one" without the clock being moved.
  startService({"--reply", "no"});
  reporter->log("one");
  reporter->log("two");
  for (const char* text : {"one", "two"}) {
    auto call = nextCall();
    ASSERT_TRUE(call);
    EXPECT_EQ(call->arguments.at(0), Value(text));
  }
  EXPECT_TRUE(testkit::eventually([&] { return reporter->queuedCount() == 0; }));
  // An empty queue alone would not show that no pause was started, so the flag is checked as well.
  EXPECT_FALSE(reporter->retryPending());
}

TEST_F(ScanReportTest, APopUpComesBackFromTheServiceAsTheOnAccessAlertWithItsRecord) {
  // Guards `alert`, which the observer's callback writes while the test polls it, possibly from
  // different threads.
  platform::Mutex mutex;
  std::optional<platform::Value> alert;
  auto observer = platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter(kOnAccessAlertNotification), [&](const platform::Notification& note) {
        platform::MutexLock lock(mutex);
        alert = note.userInfo;
      });
  startService();
  const Dictionary result{{"ScanResult", Value(4)},
                          {"ScanThreat", Value("Quarix-Test-PUA")},
                          {"ScanThreatClass", Value(4)},
                          {"ScanThreatSubtype", Value(12)}};
  const Dictionary record = onAccessPopupRecord("/Users/a/adware", result, false);
  reporter->popup(record);
  // The lock is taken anew for each poll and released in between, so the callback can get in to
  // store the alert.
  ASSERT_TRUE(testkit::eventually([&] {
    platform::MutexLock lock(mutex);
    return alert.has_value();
  }));
  platform::MutexLock lock(mutex);
  ASSERT_TRUE(alert->isDictionary());
  const Dictionary& info = *alert->asDictionary();
  // The identifier is compared as an unsigned 64-bit number, which shows that it keeps its full
  // range on the way through the service and the notification.
  EXPECT_EQ(info.find("ThreatId")->uint64Value(), hashForString("Quarix-Test-PUA"));
  // The other fields are compared with the record that was sent, so a field the service dropped or
  // changed would show up under its key.
  for (const char* key : {"ThreatComponents", "OnAccessCleanupStarted", "ThreatName", "Actions",
                          "ThreatClass", "ThreatSubTypeNum"})
    EXPECT_EQ(*info.find(key), *record.find(key)) << key;
}

TEST_F(ScanReportTest, AThreatCarriesThePathTheRequestRecordHeldWhenItWasQueued) {
  auto request = requestFor("/Users/a/first");
  // The service starts only further down, so this entry is still queued when the record's path is
  // overwritten. Reading the path at sending time would deliver "/Users/a/second".
  reporter->reportThreatWithResults(kThreat, request);
  platform::kext::setPath(request, "/Users/a/second");
  // A path field without its terminating zero is read within the field.
  platform::kext::scaninfo_s full{};
  // Every byte of the field is 'x', so the length search finds no zero and stops at the field's
  // capacity. The expected path is therefore exactly `kPathCapacity` characters long.
  std::memset(full.path, 'x', sizeof full.path);
  full.path_len = sizeof full.path;
  reporter->reportThreatWithResults(kThreat, full);

  startService();
  auto call = nextCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->arguments.at(1), Value("/Users/a/first"));
  call = nextCall();
  ASSERT_TRUE(call);
  EXPECT_EQ(call->arguments.at(1), Value(std::string(platform::kext::kPathCapacity, 'x')));
}

}  // namespace
