// The scan agent as a process, started as the service manager starts it
// (the scan's identifier its only argument), against the configuration
// daemon, the real scan daemon (our engine and test set), the stand-ins of
// the outside services and the kernel extension's simulator.
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/scandefinition/ScanItem.h"
#include "foundation/scandefinition/ScanOptions.h"
#include "platform/core/SystemPath.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "scanagent/ScanAgent/QMEScanRunner.h"
#include "scanagent/ScanAgent/ScanProgress.h"
#include "scanagent/ScanAgentTestSupport.h"
#include "scanserver/inspectd/ScanDaemonTestSupport.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "testing/enginefixture/ArchiveMaker.h"
#include "testing/settingsserver/SettingsServerProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;
using scanagenttest::Received;
using testkit::eventually;

constexpr const char* kProgram = "QuarixSweeper";

// The agent, through the orphan guard (so it ends with the test).
class SweeperProcess : public testkit::StandInProcess {
 public:
  explicit SweeperProcess(std::vector<std::string> arguments)
      : StandInProcess(QUARIX_ORPHAN_GUARD_PATH, withProgram(std::move(arguments))) {}

 private:
  static std::vector<std::string> withProgram(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), QUARIX_SWEEPER_PATH);
    return arguments;
  }
};

class SweeperTest : public inspectdtest::ScanDaemonTest {
 protected:
  void SetUp() override {
    installEngine();
    startServices(true);
    startScanDaemon(true);
  }

  // Stores a User scan of the documents for this user, as the user-interface
  // server does; the threats move to `moveFolder`.
  void storeScan(const std::string& id) {
    auto scan = foundation::ScanObject::make();
    scan->setScanIdentifier(id);
    scan->setScanName("Scan " + id);
    scan->setScanOwnerUID(::geteuid());
    scan->setScanGroupType(foundation::kScanObjectGroupTypeUser);
    scan->setScanItems({foundation::ScanItem::make(documents.string())});
    scan->setScanOptions(Dictionary{
        {std::string(foundation::scanOptionPUA), Value(true)},
        {std::string(foundation::scanOptionArchives), Value(true)},
        {std::string(foundation::scanOptionRemovePUA), Value(true)},
        {std::string(foundation::scanThreatAction), Value(std::string(foundation::scanThreatActionMove))},
        {std::string(foundation::scanThreatMoveFolder), Value(moveFolder.string())}});
    scans->setObject(Value(*foundation::scanObjectArchive(*scan)), "Scan", Value(inspectdtest::kSender));
    ASSERT_TRUE(eventually([&] { return scans->objectForKey(id).isDictionary(); }));
  }
  Value record(const std::string& id) { return scans->objectForKey(id + "-results"); }
  std::vector<std::string> agentLines(const std::string& tag) const { return log.messagesOf(kProgram, tag); }
  bool agentSaid(const std::string& tag, const std::string& line) const {
    return eventually([&] {
      const auto all = agentLines(tag);
      return std::find(all.begin(), all.end(), line) != all.end();
    });
  }
  static bool exitedZero(SweeperProcess& agent) {
    const auto status = agent.waitForExit(std::chrono::seconds(120));
    return status && status->success();
  }

  std::shared_ptr<QAVGlobalSettingsClient> scans = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
  Received progress{scanagent::kScanProgressNotification};
  fs::path moveFolder = platform::systemPath("/Users/Shared/Infected");
};

TEST_F(SweeperTest, WithoutAScanItExitsZeroAndLeavesNothing) {
  const std::vector<std::vector<std::string>> cases = {{}, {"no-such-scan"}, {"no-such-scan", "further"}};
  for (const auto& arguments : cases) {
    SweeperProcess agent(arguments);
    EXPECT_TRUE(exitedZero(agent)) << arguments.size();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(progress.all().empty());
  EXPECT_FALSE(record("no-such-scan").isDictionary());
  EXPECT_TRUE(agentLines("scanagent start").empty());
  EXPECT_FALSE(fs::exists(platform::systemPath("/Library/Logs/Quarix Anti-Virus/Scans")));
}

TEST_F(SweeperTest, ASampleFolderIsScannedReportedMovedAndRecorded) {
  write("readme.txt", "Dear user, nothing to see here.\n");
  const auto threat = write("invoice.txt", "An invoice " + std::string(enginefixture::kThreatMarker));
  const auto pua = write("toolbar.bin", "A toolbar " + std::string(enginefixture::kPuaMarker));
  const auto zipped = write("archive.zip", enginefixture::makeZip({{"notes.txt", "plain notes\n"},
                                                                   {"inner/payload.txt", std::string(enginefixture::kThreatMarker)}}));
  storeScan("sample-1");
  SweeperProcess agent({"sample-1"});
  const pid_t pid = agent.pid();
  ASSERT_TRUE(exitedZero(agent));
  EXPECT_TRUE(simSaid("registered " + std::to_string(pid)));

  const Value done = record("sample-1");
  ASSERT_TRUE(done.isDictionary());
  EXPECT_EQ(*done.find("filesscanned"), Value(4));
  EXPECT_EQ(*done.find("threatsfound"), Value(3));
  const std::string text = read(done.find("lastlog")->stringValue());
  EXPECT_TRUE(logcapture::holds(text, " Scan 'Scan sample-1' started\n")) << text;
  EXPECT_TRUE(logcapture::holds(text, " Files Scanned: 4, Threats Found: 2, PUAs found: 1, Issues found: 0\n")) << text;
  for (const auto& file : {threat, pua, zipped}) {
    auto call = qmCall(kStoreThreatSelector, file.filename().string());
    ASSERT_TRUE(call) << file;
    EXPECT_EQ(call->arguments.at(3), Value("sample-1")) << file;
  }
  // Threats move (the adware goes to the clean-up instead).
  for (const auto& file : {threat, zipped}) {
    EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(moveFolder / file.filename())) << file;
  }
  EXPECT_TRUE(fs::exists(documents / "readme.txt"));
  // The finished post may overtake earlier ones (see the runner's tests).
  EXPECT_TRUE(progress.waitFor([](const platform::Value& info) {
    const platform::Value* finished = info.find("Finished");
    return finished && finished->boolValue();
  }));
}

// Both stops go through the scan's end sequence: the abort lines, the
// summary, the record, and an exit with 0.
TEST_F(SweeperTest, ASigtermOrTheOwnersStopNoticeMidScanEndsTheScanThroughItsEndSequence) {
  const auto big = write("big.img", "");
  fs::resize_file(big, 16ull << 30);  // sparse, slow to sweep: the run is still going
  for (const bool bySignal : {true, false}) {
    const std::string id = bySignal ? "term-1" : "stop-1";
    storeScan(id);
    const std::size_t before = progress.all().size();
    SweeperProcess agent({id});
    ASSERT_TRUE(eventually([&] {
      const auto all = progress.all();
      return all.size() > before && all.back().find("CurrentFile")->stringValue() == big.string();
    }, std::chrono::seconds(60))) << id;
    if (bySignal)
      agent.signal(SIGTERM);
    else
      platform::DistributedNotificationCenter::shared().post(scanagent::kQMEScanStop, {},
                                                             Value(Dictionary{{"Identifier", Value(id)}}));
    ASSERT_TRUE(exitedZero(agent)) << id;
    if (bySignal) {
      EXPECT_TRUE(agentSaid("DEBUG", "Scan terminated by SIGTERM"));
    }
    const Value done = record(id);
    ASSERT_TRUE(done.isDictionary()) << id;
    const std::string text = read(done.find("lastlog")->stringValue());
    EXPECT_TRUE(logcapture::holds(text, " Scan aborted by user\n")) << text;
    EXPECT_TRUE(logcapture::holds(text, " Scan 'Scan " + id + "' ended - Scan time: ")) << text;
  }
}

// Files in flight when the scan daemon is killed are sent again once it is
// back, and every file counts once.
TEST_F(SweeperTest, TheScanDaemonKilledAndRestartedMidScanCountsEachFileOnce) {
  std::vector<fs::path> files;
  for (const char* name : {"a.img", "b.img", "c.img"}) {
    files.push_back(write(name, ""));
    fs::resize_file(files.back(), 256ull << 20);  // sparse: each takes a while to sweep
  }
  storeScan("restart-1");
  SweeperProcess agent({"restart-1"});
  ASSERT_TRUE(eventually([&] {
    const auto all = progress.all();
    return !all.empty() && !all.back().find("CurrentFile")->stringValue().empty();
  }, std::chrono::seconds(60)));
  scanDaemon->kill();
  scanDaemon.reset();
  startScanDaemon(false);
  ASSERT_TRUE(exitedZero(agent));
  EXPECT_EQ(*record("restart-1").find("filesscanned"), Value(3));
  EXPECT_EQ(*record("restart-1").find("issuesfound"), Value(0));
}

// A SIGTERM before the scan runs (here while the settings server holds the
// stored scan's answer) ends the process by the signal: nothing is written.
TEST(SweeperStartTest, ASigtermWhileTheScanIsLoadingEndsTheProcess) {
  testkit::SandboxRoot root;
  settingsserver::SettingsServerProcess server(
      {"--domains", "com.quarix.ScansPreferences", "--delay", "objectForKey:=60"});
  ASSERT_TRUE(server.waitReady());
  auto scan = foundation::ScanObject::make();
  scan->setScanIdentifier("early-1");
  scan->setScanItems({foundation::ScanItem::make(root.makeDir("/Users/test").string())});
  auto scans = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
  scans->setObject(Value(Dictionary{{"ScanData", Value(*foundation::scanObjectArchive(*scan))}}), "early-1",
                   Value(inspectdtest::kSender));

  SweeperProcess agent({"early-1"});
  std::this_thread::sleep_for(std::chrono::seconds(1));  // on its way into the held answer
  agent.signal(SIGTERM);
  const auto status = agent.waitForExit(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
}

// Without the kernel extension, or with one that refuses every key: the
// scan runs, and the agent exits with 0 while its registration still retries.
class UnregisteredSweeperTest : public SweeperTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    installEngine();
    startServices(false);
    if (GetParam()) {
      sim.emplace(std::vector<std::string>{"--key", inspectdtest::kRegistrationKey, "--refuse-keys", "1000"});
      ASSERT_TRUE(sim->waitReady());
    }
    startScanDaemon(false);
  }
};

TEST_P(UnregisteredSweeperTest, TheScanRunsAndTheAgentExitsZero) {
  write("clean.txt", "nothing here");
  storeScan("unregistered-1");
  SweeperProcess agent({"unregistered-1"});
  const pid_t pid = agent.pid();
  ASSERT_TRUE(exitedZero(agent));
  const Value done = record("unregistered-1");
  ASSERT_TRUE(done.isDictionary());
  EXPECT_EQ(*done.find("filesscanned"), Value(1));
  if (GetParam()) {
    EXPECT_TRUE(simSaid("refused " + std::to_string(pid) + " key"));
  }
}

INSTANTIATE_TEST_SUITE_P(KernelExtension, UnregisteredSweeperTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Refusing" : "Absent"; });

}  // namespace
