// The service manager as a process: the endpoint broker for signed and
// unsigned callers, scans launched through its user-interface server, and
// the scheduler's clock.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <future>
#include <memory>
#include <optional>

#include "configd/policyd/PolicydTestSupport.h"
#include "foundation/distobj/QuarixDistantObject.h"
#include "foundation/scandefinition/ScanItem.h"
#include "foundation/scandefinition/ScanSchedule.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "foundation/xpc/QMEXPCClientHelper.h"
#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "platform/plist/Plist.h"
#include "platform/runloop/RunLoop.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/Calendar.h"
#include "platform/system/Spawn.h"
#include "platform/xpc/TestEvents.h"
#include "services/servicemanager/ScanScheduler.h"
#include "services/servicemanager/UserInterfaceServer.h"
#include "services/testsupport/ServiceProcess.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;

std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t linesOf(const fs::path& path) {
  const std::string content = contentOf(path);
  return static_cast<std::size_t>(std::count(content.begin(), content.end(), '\n'));
}

TEST(ServiceManagerTest, SignedServicesRegisterAndAreFoundUnsignedCallersAreRefused) {
  testkit::SandboxRoot root;
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  ASSERT_TRUE(manager.waitReady());
  auto service = foundation::QMEXPCServiceHelper::create();
  service->setRetryDelay(1);
  service->startService("com.quarix.test.echo", [](const std::shared_ptr<platform::xpc::Connection>& connection) {
    connection->resume();
    return true;
  });
  ASSERT_TRUE(testkit::eventually([&] { return service->isRegistered("com.quarix.test.echo"); }));
  EXPECT_TRUE(servicestest::waitForService("com.quarix.test.echo"));

  // Unsigned: refused, unless it is root's.
  const auto found = platform::runCommand(servicestest::unsignedPeerPath(), {"com.quarix.test.echo"});
  if (::geteuid() == 0) {
    EXPECT_EQ(found.standardOutput, "found\n");
  } else {
    EXPECT_NE(found.standardOutput.find("refused The caller (pid: "), std::string::npos) << found.standardOutput;
    EXPECT_NE(found.standardOutput.find("is not allowed to use the service manager."), std::string::npos);
  }
  service->stopService("com.quarix.test.echo");
  service->taskQueue().sync([] {});
}

// A stand-in scan agent, the service manager's "SweeperPath" (with further
// settings), running the shell script.
void installAgentScript(const fs::path& agent, const std::string& script, platform::Dictionary settings) {
  std::ofstream(agent) << "#!/bin/sh\n" << script;
  fs::permissions(agent, fs::perms::owner_all);
  settings.set("SweeperPath", Value(agent.string()));
  fs::create_directories(platform::installSettingsPath("servicemanager").parent_path());
  ASSERT_TRUE(platform::plist::write(platform::installSettingsPath("servicemanager"), Value(std::move(settings)),
                                     platform::plist::Format::Xml));
}
// One that notes its argument in `runs`, waits for `release` to exist, then
// notes its end in `ends`.
void installAgent(const fs::path& agent, const fs::path& runs, const fs::path& release, const fs::path& ends,
                  platform::Dictionary settings = {}) {
  installAgentScript(agent,
                     "echo \"$1\" >> '" + runs.string() + "'\necho started \"$1\"\n" + "while [ ! -e '" +
                         release.string() + "' ]; do sleep 0.05; done\n" + "echo \"$1\" >> '" + ends.string() +
                         "'\n",
                     std::move(settings));
}

class LaunchTest : public ::testing::Test {
 protected:
  void SetUp() override { installAgent(agent, runs, release, ends); }
  // One connection for every launch, as the user-interface server keeps one.
  void launch(const std::string& identifier) {
    (void)servicemanager::serviceManagerUserInterfaceProtocol();
    if (!client)
      client = std::make_unique<QuarixDistantObject>(servicemanager::kUserInterfaceServerName,
                                                     servicemanager::kUserInterfaceProtocolName, std::nullopt);
    ASSERT_TRUE(client->isProxyValid());
    client->forwardInvocation(servicemanager::kLaunchScanSelector, {Value(identifier)});
  }
  void TearDown() override { client.reset(); }

  std::unique_ptr<QuarixDistantObject> client;

  testkit::SandboxRoot root;
  fs::path agent = root.path() / "agent.sh", runs = root.path() / "runs.txt", ends = root.path() / "ends.txt",
           release = root.path() / "release";
};

TEST_F(LaunchTest, AScanLaunchedTwiceAtOnceRunsOnceAndAgainOnceEnded) {
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  ASSERT_TRUE(manager.waitReady());
  launch("scan-a");
  launch("scan-a");
  launch("scan-b");
  ASSERT_TRUE(testkit::eventually([&] { return linesOf(runs) == 2; }));
  launch("-scan-c");  // no option ever reaches the agent
  launch("scan-a");
  std::ofstream(release) << "go";
  ASSERT_TRUE(testkit::eventually([&] { return linesOf(ends) == 2; }));
  // Once the run has ended, the scan starts again (and holds: no more runs).
  fs::remove(release);
  ASSERT_TRUE(testkit::eventually([&] {
    if (linesOf(runs) < 3) launch("scan-a");
    return linesOf(runs) >= 3;
  }));
  EXPECT_EQ(linesOf(runs), 3u);
  const std::string content = contentOf(runs);
  EXPECT_TRUE(content == "scan-a\nscan-b\nscan-a\n" || content == "scan-b\nscan-a\nscan-a\n") << content;
}

// Scans launched through the service manager's user-interface server, with
// the scan launcher's lines in the diagnostics log.
class ScanRunLimitTest : public ::testing::Test {
 protected:
  void startManager() {
    manager.emplace(servicestest::serviceManagerPath());
    ASSERT_TRUE(manager->waitReady());
    (void)servicemanager::serviceManagerUserInterfaceProtocol();
    client = std::make_unique<QuarixDistantObject>(servicemanager::kUserInterfaceServerName,
                                                   servicemanager::kUserInterfaceProtocolName, std::nullopt);
    ASSERT_TRUE(client->isProxyValid());
  }
  void launch(const std::string& identifier) {
    client->forwardInvocation(servicemanager::kLaunchScanSelector, {Value(identifier)});
  }
  bool lineOf(const std::string& text) const {
    for (const auto& line : diagnostics.messagesOf("QuarixServiceManager", "scan"))
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  std::optional<servicestest::ServiceProcess> manager;
  std::unique_ptr<QuarixDistantObject> client;
};

// A run past the install setting "RunLimit" is ended and the ending logged;
// the scan can start again.
TEST_F(ScanRunLimitTest, ARunPastItsLimitIsEndedAndLogged) {
  const fs::path agent = root.path() / "agent.sh", runs = root.path() / "runs.txt";
  installAgent(agent, runs, root.path() / "never", root.path() / "ends.txt",
               platform::Dictionary{{"RunLimit", Value("1")}});
  startManager();
  launch("long-scan");
  EXPECT_TRUE(testkit::eventually([&] { return lineOf("Scan long-scan ended: signal 15"); }));
  EXPECT_TRUE(lineOf("Scan long-scan ran past its limit of 1 seconds: ending it"));
  ASSERT_TRUE(testkit::eventually([&] {
    if (linesOf(runs) < 2) launch("long-scan");
    return linesOf(runs) >= 2;
  }));
}

// A run that ignores SIGTERM does not hold the service manager's stop until
// its limit (an hour here): it is killed a short grace later and reaped.
TEST_F(ScanRunLimitTest, ARunIgnoringSIGTERMIsKilledAndReapedWhenTheServiceManagerStops) {
  const fs::path agent = root.path() / "agent.sh", pidFile = root.path() / "agent.pid";
  // An ignored signal stays ignored across exec: the waiting program is the
  // agent itself, with no shell left to kill in its place.
  installAgentScript(agent, "trap '' TERM\necho $$ > '" + pidFile.string() + ".part'\nmv '" + pidFile.string() +
                                ".part' '" + pidFile.string() + "'\nexec sleep 100000\n",
                     platform::Dictionary{{"RunLimit", Value("3600")}});
  startManager();
  launch("stubborn");
  ASSERT_TRUE(testkit::eventually([&] { return fs::exists(pidFile); }));
  const pid_t agentPid = std::stoi(contentOf(pidFile));
  const fs::path process = "/proc/" + std::to_string(agentPid);
  manager->signal(SIGTERM);
  const auto ended = manager->waitForExit();
  ASSERT_TRUE(ended) << "the service manager did not stop";
  EXPECT_TRUE(ended->success());
  const bool reaped = !fs::exists(process);
  if (!reaped) ::kill(agentPid, SIGKILL);
  EXPECT_TRUE(reaped) << "the agent outlived the service manager";
  EXPECT_TRUE(testkit::eventually([&] { return lineOf("Scan stubborn ended: signal 9"); }));
  EXPECT_TRUE(lineOf("Scan stubborn is ended as the service manager stops"));
}

std::shared_ptr<foundation::ScanObject> scheduledScan(const std::string& identifier, std::time_t at, bool enabled) {
  const auto parts = platform::localTime(at);
  auto scan = foundation::ScanObject::make();
  scan->setScanIdentifier(identifier);
  auto schedule = foundation::ScanSchedule::make();
  schedule->setScanScheduleEnabled(enabled);
  schedule->days().set(foundation::ScanSchedule::weekdayNames()[static_cast<std::size_t>(parts.weekday - 1)],
                       Value(true));
  schedule->times().push_back(foundation::ScanScheduleTime::make(static_cast<std::uint64_t>(parts.hour),
                                                                 static_cast<std::uint64_t>(parts.minute)));
  scan->setScanSchedule(schedule);
  return scan;
}

TEST(ScanSchedulerTest, AScanScheduledForTheNextMinuteStartsThenOnlyIfEnabledReadOffTheLoop) {
  testkit::SandboxRoot root;
  // The clock set to two tenths of a second before a minute.
  const std::time_t real = std::time(nullptr);
  const std::time_t minute = real - real % 60 + 120;
  const auto started = std::chrono::steady_clock::now();
  servicemanager::ScanScheduler::Clock clock = [started, minute] {
    const auto passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return minute - 1 + static_cast<std::time_t>(passed + 0.8);
  };
  const std::vector<std::shared_ptr<foundation::ScanObject>> scans{
      scheduledScan("due", minute, true), scheduledScan("disabled", minute, false),
      scheduledScan("later", minute + 60, true)};
  std::vector<std::string> launched;
  platform::RunLoop loop;
  // Reading the scans waits for the loop: a read on the loop would never end.
  std::promise<void> loopRuns;
  loop.post([&] { loopRuns.set_value(); });
  servicemanager::ScanScheduler scheduler(
      loop, clock,
      [&, running = loopRuns.get_future().share()] {
        running.wait();
        return scans;
      },
      [&](const std::string& identifier) {
        launched.push_back(identifier);
        loop.stop();
      });
  scheduler.start();
  loop.run();
  EXPECT_EQ(launched, std::vector<std::string>{"due"});

  EXPECT_TRUE(servicemanager::ScanScheduler::isDue(*scans[0]->scanSchedule(), minute + 59));
  EXPECT_FALSE(servicemanager::ScanScheduler::isDue(*scans[0]->scanSchedule(), minute + 60));
  EXPECT_FALSE(servicemanager::ScanScheduler::isDue(*scans[0]->scanSchedule(), minute + 7 * 86400 - 3600));
}

// The whole road: a scan stored in the configuration daemon's scans domain,
// scheduled for the next minute of the service manager's clock (set ahead by
// its install setting), starts then.
class ScheduledScanTest : public policydtest::PolicydTest {};

TEST_F(ScheduledScanTest, AStoredScanScheduledForTheNextMinuteStarts) {
  const fs::path agent = root.path() / "agent.sh", runs = root.path() / "runs.txt", ends = root.path() / "ends.txt";
  // Ten seconds before a minute of the service manager's clock.
  const std::time_t now = std::time(nullptr);
  const std::time_t offset = ((50 - now % 60) + 60) % 60;
  const std::time_t minute = now + offset + 10;
  installAgent(agent, runs, root.path() / "go", ends,
               platform::Dictionary{{"ClockOffset", Value(std::to_string(offset))}});
  startDaemon();
  auto scans = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
  for (const auto& scan : {scheduledScan("scheduled-1", minute, true), scheduledScan("unscheduled-1", minute, false)}) {
    scan->setScanOwnerUID(::getuid());
    scan->setScanName("Scan " + *scan->scanIdentifier());
    scan->setScanGroupType(foundation::kScanObjectGroupTypeUser);
    scan->setScanItems({foundation::ScanItem::make(root.path().string())});
    const auto archive = foundation::scanObjectArchive(*scan);
    ASSERT_TRUE(archive);
    scans->setObject(Value(*archive), "Scan", Value("com.quarix.component.gui"));
    ASSERT_TRUE(scans->objectForKey(*scan->scanIdentifier()).isDictionary());
  }
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  ASSERT_TRUE(manager.waitReady());
  ASSERT_TRUE(testkit::eventually([&] { return linesOf(runs) >= 1; }, std::chrono::seconds(90)));
  EXPECT_EQ(contentOf(runs).rfind("scheduled-1\n", 0), 0u) << contentOf(runs);
}

}  // namespace
