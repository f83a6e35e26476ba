// The runner's flow control against the scanner service hosted in the test
// over a scripted engine whose sweeps are held until the test lets them end;
// the configuration daemon and the service manager are real.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "configd/policyd/PolicydTestSupport.h"
#include "foundation/scandefinition/ScanItem.h"
#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "platform/runloop/SerialQueue.h"
#include "scanagent/ScanAgent/QMEScanRunner.h"
#include "scanagent/ScanAgentTestSupport.h"
#include "scanserver/adapter/QaviLibrary.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"
#include "scanserver/scanservice/QMEScanXPCHandler.h"
#include "testing/fakeengine/FakeEngine.h"
#include "services/testsupport/ServiceProcess.h"
#include "testing/testkit/Eventually.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using scanagent::QMEScanRunner;
using scanagenttest::quickHelper;
using testkit::eventually;

// Whether this process has a descriptor of the file that the service, hosted
// here too, does not account for: the service's session keeps one per job.
bool runnerHolds(const fs::path& file) {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error))
    if (fs::read_symlink(entry.path(), error) == file) ++count;
  return count > 1;
}

class ScanRunnerFlowTest : public policydtest::PolicydTest {
 protected:
  void SetUp() override {
    startDaemon();
    ASSERT_TRUE(manager.waitReady());
    service->setRetryDelay(1);
    handler.startService();
    ASSERT_TRUE(testkit::eventually([&] { return service->isRegistered(kScannerServiceName); }));
  }
  void TearDown() override {
    engine.finishSweeps();
    runner.reset();
    handler.stopService();
    service->taskQueue().sync([] {});
  }

  fakeengine::FakeEngine engine{[] {
    fakeengine::Script script;
    script.hold = fakeengine::Hold::UntilFinished;
    return script;
  }()};
  scanserver::ScopedQaviLibrary use{engine};
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  platform::SerialQueue timers{"main"};
  std::shared_ptr<foundation::QMEXPCServiceHelper> service = foundation::QMEXPCServiceHelper::create();
  QMEScanXPCHandler handler{service, timers.loop()};
  std::shared_ptr<QMEScanRunner> runner;
};

TEST_F(ScanRunnerFlowTest, AtMostFourFilesAreInFlightAndEveryOneIsCountedOnce) {
  const fs::path folder = root.makeDir("/Users/test/Documents");
  for (int i = 0; i < 10; ++i) std::ofstream(folder / ("f" + std::to_string(i))) << "content " << i;
  auto scan = foundation::ScanObject::make();
  scan->setScanIdentifier("flow-1");
  scan->setScanName("Flow");
  scan->setScanItems({foundation::ScanItem::make(folder.string())});
  QMEScanRunner::Options options;
  options.timers = &timers.loop();
  options.scannerHelper = quickHelper();
  options.reportHelper = quickHelper();
  runner = QMEScanRunner::start(scan, std::move(options));

  // Every sweep is held: four are sent, and no fifth while none is answered.
  ASSERT_TRUE(eventually([&] { return runner->inFlightCount() == 4; }));
  ASSERT_TRUE(engine.waitForCall("Sweep"));
  // The runner keeps no descriptor of a file it sent: the message took a duplicate along.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(runnerHolds(folder / ("f" + std::to_string(i)))) << i;
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(runner->inFlightCount(), 4u);
  EXPECT_EQ(runner->counters().receiveCount, 0);

  engine.change([](fakeengine::Script& script) { script.hold = fakeengine::Hold::None; });
  engine.finishSweeps();
  ASSERT_TRUE(eventually([&] { return runner->scanFinished(); }));
  EXPECT_EQ(runner->counters().receiveCount, 10);
  EXPECT_EQ(runner->inFlightCount(), 0u);
}

}  // namespace
