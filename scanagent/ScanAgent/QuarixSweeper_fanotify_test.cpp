// The agent where on-access protection holds real opens through fanotify:
// as root, in a mount namespace of the test's own with a tmpfs on /tmp
// (where the sandbox lives), which the scan daemon marks; skipped where that
// is refused.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "foundation/scandefinition/ScanItem.h"
#include "foundation/scandefinition/ScanOptions.h"
#include "platform/core/SystemPath.h"
#include "scanagent/ScanAgent/ScanProgress.h"
#include "scanagent/ScanAgentTestSupport.h"
#include "scanserver/inspectd/ScanDaemonTestSupport.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/PrivateTmpfs.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;
using testkit::eventually;

// Before main, while the process has one thread.
const testkit::PrivateTmpfs& gTmpfs = testkit::enterPrivateTmpfs();

bool holdsFanotifyGroup(pid_t pid) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fdinfo", error)) {
    std::ifstream in(entry.path());
    for (std::string line; std::getline(in, line);)
      if (line.rfind("fanotify", 0) == 0) return true;
  }
  return false;
}

class FanotifySweeperTest : public inspectdtest::ScanDaemonTest {
 protected:
  void SetUp() override {
    if (!gTmpfs.entered) GTEST_SKIP() << "no private tmpfs: " << gTmpfs.refusal;
    prepareForFanotify();
  }
};

TEST_F(FanotifySweeperTest, EveryMarkerIsReportedAndMovedWhileOthersOpensOfThemAreRefused) {
  // The markers are there before the daemon, the first of them first in the folder.
  const auto first = write("a-invoice.txt", "An invoice " + std::string(enginefixture::kThreatMarker));
  const auto second = write("b-letter.doc", "A letter " + std::string(enginefixture::kThreatMarker));
  write("c-readme.txt", "nothing here");
  const auto big = write("d-big.img", "");
  fs::resize_file(big, 512ull << 20);  // sparse: the agent is still at work a while
  const fs::path moved = platform::systemPath("/Users/Shared/Infected");

  startScanDaemon();
  if (count("oas", "Failed to connect to channel") > 0) GTEST_SKIP() << "no fanotify group of class content";

  auto scan = foundation::ScanObject::make();
  scan->setScanIdentifier("fan-1");
  scan->setScanName("Scan fan-1");
  scan->setScanOwnerUID(::geteuid());
  scan->setScanGroupType(foundation::kScanObjectGroupTypeUser);
  scan->setScanItems({foundation::ScanItem::make(documents.string())});
  scan->setScanOptions(Dictionary{
      {std::string(foundation::scanThreatAction), Value(std::string(foundation::scanThreatActionMove))},
      {std::string(foundation::scanThreatMoveFolder), Value(moved.string())}});
  auto scans = QAVGlobalSettingsClient::scansSettingsClientWithDelegate(nullptr);
  scans->setObject(Value(*foundation::scanObjectArchive(*scan)), "Scan", Value(inspectdtest::kSender));
  ASSERT_TRUE(eventually([&] { return scans->objectForKey("fan-1").isDictionary(); }));

  scanagenttest::Received progress{scanagent::kScanProgressNotification};
  testkit::StandInProcess opener(KEXT_FANOTIFY_PEER, {});
  ASSERT_TRUE(opener.waitReady());
  testkit::StandInProcess agent(QUARIX_ORPHAN_GUARD_PATH, {QUARIX_SWEEPER_PATH, "fan-1"});
  opener.send("open " + second.string());
  EXPECT_EQ(opener.nextLine(120s).value_or("no answer"), "open-error EPERM");
  ASSERT_TRUE(eventually([&] {
    const auto all = progress.all();
    return !all.empty() && all.back().find("CurrentFile")->stringValue() == big.string();
  }, 60s));
  EXPECT_FALSE(holdsFanotifyGroup(agent.pid()));
  const auto status = agent.waitForExit(120s);
  ASSERT_TRUE(status && status->success());

  const Value done = scans->objectForKey("fan-1-results");
  ASSERT_TRUE(done.isDictionary());
  EXPECT_EQ(*done.find("filesscanned"), Value(4));
  EXPECT_EQ(*done.find("issuesfound"), Value(0));
  for (const auto& file : {first, second}) {
    const auto call = qmCall(kStoreThreatSelector, moved.string() + "/" + file.filename().string());
    ASSERT_TRUE(call) << file;
    EXPECT_EQ(call->arguments.at(3), Value("fan-1"));
    EXPECT_FALSE(fs::exists(file)) << file;
    EXPECT_TRUE(fs::exists(moved / file.filename())) << file;
  }
}

// A maker-signed program has none of its opens scanned: its very first
// open, of a marker, waits for its verdict and passes, while an unsigned
// program's open of the marker is refused.
TEST_F(FanotifySweeperTest, AMakerSignedProgramsFirstOpenWaitsForItsVerdictAndPasses) {
  const auto marker = write("marker.txt", "A marker " + std::string(enginefixture::kThreatMarker));
  startScanDaemon();
  if (count("oas", "Failed to connect to channel") > 0) GTEST_SKIP() << "no fanotify group of class content";

  // First, so that the libraries both load are found clean from then on.
  testkit::StandInProcess stranger(KEXT_FANOTIFY_PEER, {"--open", marker.string()});
  EXPECT_EQ(stranger.nextLine(120s).value_or("no answer"), "open-error EPERM");
  testkit::StandInProcess signedPeer(KEXT_FANOTIFY_SIGNED_PEER, {"--open", marker.string()});
  EXPECT_EQ(signedPeer.nextLine(120s).value_or("no answer"), "opened");
  const std::string pid = "(" + std::to_string(signedPeer.pid()) + ")";
  EXPECT_GE(count("oas sigcheck", "Excluding signed process"), 1u);
  EXPECT_GE(count("oas sigcheck", pid), 1u);
  EXPECT_TRUE(qmCall(kStoreThreatSelector, marker.string()));  // the stranger's open
}

}  // namespace
