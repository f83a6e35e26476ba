// A collaborator of the runner that throws: the run still ends through its
// end sequence, with the exception's line, the log summary and the record.
#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/scandefinition/ScanItem.h"
#include "platform/runloop/SerialQueue.h"
#include "scanagent/ScanAgent/QMEScanRunner.h"
#include "scanagent/ScanAgentTestSupport.h"
#include "scanagent/ScanClient/QMEScanClient.h"
#include "scanserver/inspectd/ScanDaemonTestSupport.h"

namespace {

using platform::Value;
using scanagenttest::quickHelper;

// Fails the run from inside: the exception leaves the runner's own request for the mount table, so
// it surfaces on the runner thread and not in the test body.
class ThrowingVolumes : public scanagent::LocalVolumes {
 public:
  std::vector<scanagent::LocalVolume> mountedLocalVolumes() override {
    throw std::runtime_error("no mount table");
  }
};

class RunnerThrowTest : public inspectdtest::ScanDaemonTest {
 protected:
  void SetUp() override {
    installEngine();
    startServices(false);
    startScanDaemon(false);
  }
};

TEST_F(RunnerThrowTest, AnExceptionOnTheRunnerThreadStillEndsWithSummaryAndRecord) {
  write("clean.txt", "nothing here");
  auto scan = foundation::ScanObject::make();
  scan->setScanIdentifier("throw-1");
  scan->setScanName("Scan throw-1");
  // No item paths are set, so the runner must ask options.volumes what to walk, and that call
  // throws.
  scan->setAllLocalVolumes(true);
  std::shared_ptr<QAVGlobalSettingsClient> scans = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);

  platform::SerialQueue timers{"main"};
  scanagent::QMEScanRunner::Options options;
  options.timers = &timers.loop();
  options.scannerHelper = quickHelper();
  options.reportHelper = quickHelper();
  options.scansSettings = scans;
  options.volumes = std::make_shared<ThrowingVolumes>();
  options.cleanMakers.scanClient = [] { return std::make_unique<scanagent::QMEScanClient>(quickHelper()); };
  auto runner = scanagent::QMEScanRunner::start(scan, std::move(options));
  // The log and the record are read only after this turns true, since the end sequence runs on
  // another thread.
  ASSERT_TRUE(testkit::eventually([&] { return runner->scanFinished(); }, std::chrono::seconds(120)));

  const auto lines = log.messages("DEBUG");
  // The tail of the line is the what() text thrown by ThrowingVolumes.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Unhandled exception received: no mount table"), lines.end());
  // Must be an ASSERT, because the next line dereferences the optional path.
  ASSERT_TRUE(scan->scanLogPath());
  const std::string text = read(*scan->scanLogPath());
  // The exception is handled as an abort, so the summary blames the user although nobody asked for
  // a stop.
  EXPECT_TRUE(logcapture::holds(text, " Scan aborted by user\n")) << text;
  EXPECT_TRUE(logcapture::holds(text, " Scan 'Scan throw-1' ended - Scan time: ")) << text;
  // The key is the scan identifier plus "-results", so "throw-1" gives "throw-1-results".
  EXPECT_TRUE(scans->objectForKey("throw-1-results").isDictionary());
  // The runner holds a reference to the timer loop, so it is let go while timers still exists.
  runner.reset();
}

}  // namespace
