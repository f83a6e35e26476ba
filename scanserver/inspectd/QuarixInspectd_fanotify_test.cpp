// The whole scan daemon holding real opens through fanotify: as root, in a
// mount namespace of the test's own with a tmpfs of its own (where the sandbox
// lives), which the daemon marks; skipped where that is refused.
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include <gtest/gtest.h>

#include "platform/notify/DistributedNotificationCenter.h"
#include "scanserver/conductor/QMEConductor.h"
#include "scanserver/inspectd/ScanDaemonTestSupport.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/PrivateTmpfs.h"

using namespace std::chrono_literals;

namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

// Before main, while the process has one thread.
const testkit::PrivateTmpfs& gTmpfs = testkit::enterPrivateTmpfs();

// Another process whose opens the daemon holds.
class Opener : public testkit::StandInProcess {
 public:
  Opener() : StandInProcess(KEXT_FANOTIFY_PEER, {}), ready_(waitReady()) {}
  bool ready() const { return ready_; }
  // "opened" or "open-error <errno name>".
  std::string open(const fs::path& path) {
    send("open " + path.string());
    return nextLine(120s).value_or("no answer");
  }

 private:
  bool ready_;
};

class FanotifyDaemonTest : public inspectdtest::ScanDaemonTest {
 protected:
  void SetUp() override {
    if (!gTmpfs.entered) GTEST_SKIP() << "no private tmpfs: " << gTmpfs.refusal;
    prepareForFanotify();
  }
};

TEST_F(FanotifyDaemonTest, OpensOfAnotherProcessAreJudgedByTheDaemon) {
  startScanDaemon();
  if (count("oas", "Failed to connect to channel") > 0) GTEST_SKIP() << "no fanotify group of class content";
  Opener opener;
  ASSERT_TRUE(opener.ready());
  const auto letter = write("letter.txt", "Dear user");
  const auto infected = write("invoice.doc", "Invoice " + std::string(enginefixture::kThreatMarker));

  EXPECT_EQ(opener.open(letter), "opened");
  EXPECT_EQ(opener.open(letter), "opened");  // from the clean cache
  EXPECT_EQ(opener.open(infected), "open-error EPERM");
  const auto popup = qmCall(kPopupSelector, infected.string());
  ASSERT_TRUE(popup);
  ASSERT_TRUE(qmCall(kStoreThreatSelector, infected.string()));

  ASSERT_TRUE(stopScanDaemon());
  EXPECT_EQ(count("oas perf", "file 'letter.txt'"), 1u) << dump();
  EXPECT_TRUE(fs::exists(platform::systemPath(QMEConductor::kCleanCachePath)));
  // Without the daemon nothing is held.
  EXPECT_EQ(opener.open(infected), "opened");
}

// With protection switched off, the channels are open but nobody serves
// them: opens pass (also those of the configuration daemon, which the scan
// daemon waits for) instead of waiting for ever; switched on, they are judged.
TEST_F(FanotifyDaemonTest, OpensPassWhileProtectionIsSwitchedOff) {
  setBool("AutoLaunch", false);
  startScanDaemon();
  if (count("oas", "Failed to connect to channel") > 0) GTEST_SKIP() << "no fanotify group of class content";
  Opener opener;
  ASSERT_TRUE(opener.ready());
  const auto infected = write("invoice.doc", "Invoice " + std::string(enginefixture::kThreatMarker));
  EXPECT_EQ(opener.open(infected), "opened");
  ASSERT_TRUE(stopDaemon());
  EXPECT_EQ(opener.open(infected), "opened");
  startDaemon();

  setBool("AutoLaunch", true);
  ASSERT_TRUE(qmCall(kLogOnAccessSelector, "Started On-access protection within ScanD at"));
  EXPECT_EQ(opener.open(infected), "open-error EPERM");
  // Written just after the answer.
  EXPECT_TRUE(waitForLine("oas perf", "file 'invoice.doc' blocked")) << dump();
  EXPECT_EQ(count("oas perf", "file 'invoice.doc' blocked"), 1u) << dump();
  ASSERT_TRUE(stopScanDaemon());
}

// While the channels' sessions are held back, the real opens of signed
// peers are still answered: the configuration daemon reads a blob file it
// keeps, and the scan daemon's main loop, told of a change, reads the
// configuration from it; this test's own opens (it is signed) pass too.
// None of it was scanned.
TEST_F(FanotifyDaemonTest, SignedPeersOpensPassWhileTheSessionsAreHeldBack) {
  holdSessionsBack();
  startScanDaemon();
  if (count("oas", "Failed to connect to channel") > 0) GTEST_SKIP() << "no fanotify group of class content";
  const Value blob(platform::Data{'k', 'e', 'p', 't'});
  ASSERT_TRUE(settings->persistBlob(blob, "held back", Value(inspectdtest::kSender)));
  EXPECT_EQ(settings->persistedBlobForKey("held back"), blob);
  const std::string policyd = std::to_string(daemon().pid());
  EXPECT_TRUE(waitForLine("oas sigcheck", "Excluding signed process 'QuarixPolicyd' (" + policyd + ")"))
      << dump();

  const std::size_t reads = configurationReads();
  setBool("InArchives", true);
  EXPECT_TRUE(waitForLine("oas", "setting cleanConfig to", reads + 1)) << dump();
  EXPECT_EQ(count("oas", "scan session now available"), 0u);
  ASSERT_TRUE(stopScanDaemon());
  EXPECT_EQ(count("oas perf", "allowed in"), 0u) << dump();
}

// Killed in the middle of a scan, the daemon leaves no open hanging or refused.
TEST_F(FanotifyDaemonTest, AnOpenHeldWhenTheDaemonIsKilledPasses) {
  startScanDaemon();
  if (count("oas", "Failed to connect to channel") > 0) GTEST_SKIP() << "no fanotify group of class content";
  Opener opener;
  ASSERT_TRUE(opener.ready());
  const auto big = write("big.img", "");
  fs::resize_file(big, 16ull << 30);  // sparse, slow to sweep
  opener.send("open " + big.string());
  // Long enough into the sweep to be reported as a long scan.
  ASSERT_TRUE(waitForLine("scan progress", "big.img")) << dump();
  scanDaemon->kill();
  EXPECT_EQ(opener.nextLine(120s).value_or("no answer"), "opened");
  scanDaemon.reset();
}

}  // namespace
