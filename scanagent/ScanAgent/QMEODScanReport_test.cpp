// The on-demand scan's threat reports against the quarantine service's
// stand-in (which the tests kill and script) behind the real service
// manager, real processes. The pause before a
// failed report is sent again runs on a clock the test moves.
#include "scanagent/ScanAgent/QMEODScanReport.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/runloop/ManualClock.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/qmservice/QMServiceProcess.h"
#include "services/testsupport/ServiceProcess.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;
using platform::Dictionary;
using platform::Value;
using qmservice::QMServiceProcess;
using scanagent::QMEODScanReport;

namespace {

const Dictionary kThreat{{"ScanResult", Value(4)}, {"ScanThreat", Value("Quarix-Test-Threat")}};

class Delegate : public scanagent::QMEODScanReportDelegate {
 public:
  void qmReportsDone() override { ++done; }
  std::atomic<int> done{0};
};

class ODScanReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager.waitReady());
    auto helper = foundation::QMEXPCClientHelper::create();
    helper->setRetryDelay(1);
    reporter = std::make_unique<QMEODScanReport>(delegate, helper, clock);
  }
  void TearDown() override { reporter.reset(); }

  void startService(std::vector<std::string> arguments = {}) {
    qm.emplace(std::move(arguments));
    EXPECT_TRUE(qm->started());
  }
  void report(const std::string& file) { reporter->reportThreatWithResults(kThreat, file, "scan-1"); }
  // The file of the next call (a stored threat), or "" when none comes within `wait`.
  std::string nextFile(std::chrono::milliseconds wait = 60s) {
    auto call = qm->nextCall(wait);
    if (!call) return "";
    EXPECT_EQ(call->selector, kStoreThreatSelector);
    EXPECT_EQ(call->arguments.size(), 4u);
    if (call->arguments.size() != 4) return "?";
    EXPECT_EQ(call->arguments[0], Value(kThreat));
    EXPECT_EQ(call->arguments[2], Value(""));
    EXPECT_EQ(call->arguments[3], Value("scan-1"));
    return call->arguments[1].stringValue();
  }

  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog log{root};
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  std::shared_ptr<runlooptest::ManualClock> clock = std::make_shared<runlooptest::ManualClock>();
  std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
  std::unique_ptr<QMEODScanReport> reporter;
  std::optional<QMServiceProcess> qm;
};

TEST_F(ODScanReportTest, ReportsQueuedWhileTheServiceIsDownGoInOrderOneAtATimeThenTheQueueIsDone) {
  for (const char* file : {"/a", "/b", "/c"}) report(file);
  EXPECT_TRUE(reporter->active());

  // A service that does not answer gets the first report only.
  startService({"--reply", "never"});
  EXPECT_EQ(nextFile(), "/a");
  EXPECT_EQ(nextFile(500ms), "") << "a second call while the first is outstanding";
  qm->kill();
  ASSERT_TRUE(testkit::eventually([&] { return reporter->retryPending() || !reporter->qmAvailable(); }));

  startService();
  ASSERT_TRUE(testkit::eventually([&] { return reporter->qmAvailable(); }));
  clock->advance(QMEODScanReport::kRetryDelay);
  for (const char* file : {"/a", "/b", "/c"}) EXPECT_EQ(nextFile(), file);
  EXPECT_TRUE(testkit::eventually([&] { return delegate->done > 0; }));
  EXPECT_FALSE(reporter->active());
  // Each report went once. The pass that the service's return starts may come
  // after the retry's and find the queue empty too, so the delegate can hear
  // more than once that it is.
  EXPECT_EQ(nextFile(500ms), "") << "a report sent twice";
}

TEST_F(ODScanReportTest, APassThatFindsTheQueueEmptyStillTellsTheDelegate) {
  startService();
  EXPECT_TRUE(testkit::eventually([&] { return delegate->done > 0; }));
}

TEST_F(ODScanReportTest, AReportWithoutRecordPathOrIdentifierIsRefusedNamingTheLastMissing) {
  struct Case {
    std::optional<Dictionary> results;
    std::optional<std::string> file;
    std::optional<std::string> scan;
    std::string line;
  } const cases[] = {
      {std::nullopt, "/f", "s", "can't generate threat report with empty scan results"},
      {kThreat, std::nullopt, "s", "can't generate threat report with empty file path"},
      {kThreat, "/f", std::nullopt, "can't generate threat report with empty scan identifier"},
      {std::nullopt, std::nullopt, std::nullopt, "can't generate threat report with empty scan identifier"},
  };
  for (const Case& c : cases) {
    log.forget();
    reporter->reportThreatWithResults(c.results, c.file, c.scan);
    EXPECT_EQ(log.messages("ods qm"), std::vector<std::string>{c.line});
    EXPECT_FALSE(reporter->active());
  }
}

TEST_F(ODScanReportTest, AnAnswerOfNoRemovesTheReport) {
  startService({"--reply", "no"});
  report("/Users/a/f");
  EXPECT_EQ(nextFile(), "/Users/a/f");
  EXPECT_TRUE(testkit::eventually([&] { return !reporter->active(); }));
  const auto lines = log.messages("ods qm");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Successfully reported threat /Users/a/f"), lines.end());
}

TEST_F(ODScanReportTest, AFailedReportStaysFirstAndIsSentAgainOnlyAfterThePause) {
  startService({"--reply", "fail"});  // calls fail, the connection stays
  ASSERT_TRUE(testkit::eventually([&] { return reporter->qmAvailable(); }));
  report("/first");
  report("/second");
  EXPECT_EQ(nextFile(), "/first");
  ASSERT_TRUE(testkit::eventually([&] { return reporter->retryPending(); }));
  EXPECT_TRUE(reporter->qmAvailable());
  // Not sent again at once, however long the clock stands still.
  EXPECT_EQ(nextFile(500ms), "");
  EXPECT_EQ(reporter->queuedCount(), 2u);

  ASSERT_TRUE(qm->setReply("now"));
  clock->advance(QMEODScanReport::kRetryDelay);
  EXPECT_EQ(nextFile(), "/first");
  EXPECT_EQ(nextFile(), "/second");
  EXPECT_TRUE(testkit::eventually([&] { return !reporter->active(); }));
}

}  // namespace
