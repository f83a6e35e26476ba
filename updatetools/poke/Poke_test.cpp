// QuarixPoke as a child process against the real update daemon (its scripted
// cycle), with the real configuration daemon; standard output, standard error
// and the exit status compared whole.

#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "configd/policyd/PolicydTestSupport.h"
#include "platform/core/SystemPath.h"
#include "updated/testcycle/RefreshProcess.h"
#include "updated/testcycle/ScriptedCycle.h"
#include "updatetools/poke/PokeRun.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fp = frprotocol;
using platform::Dictionary;
using platform::Value;
using poketest::PokeRun;

constexpr uid_t kSpareUid = 65534;
const std::string kConnected = "Connected to QuarixRefresh\n\n";

void release(const char* path) {
  const fs::path p = platform::systemPath(path);
  fs::create_directories(p.parent_path());
  std::ofstream{p};
}

// "SecondaryServer" in the daemon's own preferences file, owned by `owner`.
void writeSecondary(uid_t owner) {
  const fs::path path = platform::systemPath("/Library/Preferences/com.quarix.qau.plist");
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(platform::plist::write(path, Value(Dictionary{{"SecondaryServer", Value(true)}}),
                                     platform::plist::Format::Xml));
  ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

class PokeTest : public policydtest::PolicydTest {
 protected:
  PokeTest() {
    refreshtest::installRefreshBundle();
    fs::remove(platform::systemPath(refreshtest::kScriptPath));
    poketest::writePokeSettings(50, 400, 8000);
    fs::permissions(root.path(), fs::perms(0755));  // for the tool run as a spare user
  }
  void SetUp() override { startDaemon(); }
  void TearDown() override {
    refresh_.reset();
    stopDaemon();
  }
  void configure() {
    QAVGlobalSettingsClient update("com.quarix.UpdatePreferences");
    update.setObject(Value(1), "PrimaryServerType", Value("test"));
    update.setObject(Value("http://mirror.test/qau"), "PrimaryServerURL", Value("test"));
    update.stringForKey("PrimaryServerURL");  // answered after the changes before it
  }
  void startRefresh() {
    refresh_ = std::make_unique<refreshtest::RefreshProcess>();
    ASSERT_TRUE(refresh_->waitServing());
  }

  std::unique_ptr<refreshtest::RefreshProcess> refresh_;
};

// Scripts whose steps wait for the tool's output, so that no state passes unseen.
TEST_F(PokeTest, FollowsTheUpdateItRequests) {
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> steps;  // after each, the next /step-N is released
    std::string out, err;
    int status;
  };
  const Case cases[] = {
      {"Updated",
       "state 4\nwait /step-1\nstate 2 total=100 current=0\nwait /step-2\nstate 2 total=100 current=37\nwait /step-3\n"
       "state 2 total=100 current=100\nwait /step-4\nstate 5\nwait /step-5\nstate 1\n",
       {"Checking primary server...\n\n", "Downloaded 0%\n", "Downloaded 30%\n", "Downloaded 100%\n",
        "\nUpdating Quarix Anti-Virus...\n\n"},
       "",
       "Checking primary server...\n\nDownloaded 0%\nDownloaded 30%\nDownloaded 100%\n\n"
       "Updating Quarix Anti-Virus...\n\nQuarix Anti-Virus was updated\n\n",
       0},
      {"UpToDate", "state 4 type=3\nwait /step-1\nstate 0 type=3\n", {"Checking secondary server...\n\n"},
       "Quarix Anti-Virus is up-to-date\n\n", "Checking secondary server...\n\n", 0},
      {"UpdateFailedWithCause5", "state 5\nwait /step-1\nstate 8 cause=5\n", {"Updating Quarix Anti-Virus...\n\n"}, "",
       "Updating Quarix Anti-Virus...\n\nUpdate failed!\n\n", 2},
      {"CheckError", "state 9 cause=2\n", {}, "", "Unexpected error occured!\n\n", 2},
      {"VendorDownloadOnce",
       "state 19\nwait /step-1\nstate 16 total=10 current=1\nwait /step-2\nstate 16 total=10 current=5\n"
       "wait /step-3\nstate 16 total=10 current=9\nwait /step-4\nstate 5\nwait /step-5\nstate 1\n",
       {"Downloading...\n\n", "", "", "", "Updating Quarix Anti-Virus...\n\n"}, "",
       "Downloading...\n\nUpdating Quarix Anti-Virus...\n\nQuarix Anti-Virus was updated\n\n", 0},
      // A primary server's error with a secondary server set, which the daemon then never tries.
      {"ErrorAndNoSecondaryAttempt", "state 6 cause=3 type=0\n", {}, "", "Server could not be found!\n\n", 2},
  };
  configure();
  startRefresh();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 1; i <= 5; ++i) fs::remove(platform::systemPath("/step-" + std::to_string(i)));
    writeSecondary(platform::systemRootOwner());
    refreshtest::writeScript(c.script);
    ASSERT_TRUE(refreshtest::waitForState(refreshtest::currentStatus()->state));
    PokeRun poke;
    ASSERT_TRUE(poke.waitForError(kConnected));
    std::string seen = kConnected;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      seen += c.steps[i];
      // A step that prints nothing is passed once the daemon is in it.
      if (c.steps[i].empty()) {
        ASSERT_TRUE(refreshtest::waitForState(fp::kFRStateVendorDownloading));
        std::this_thread::sleep_for(200ms);
      } else {
        ASSERT_TRUE(poke.waitForError(seen)) << poke.err();
      }
      release(("/step-" + std::to_string(i + 1)).c_str());
    }
    const auto result = poke.finish();
    EXPECT_EQ(result.out, poketest::expectedBanner() + c.out);
    EXPECT_EQ(result.err, kConnected + c.err);
    EXPECT_EQ(result.exitStatus, c.status);
  }
}

TEST_F(PokeTest, JoinsAnUpdateAlreadyRunningWithoutRequestingAnother) {
  configure();
  startRefresh();
  refreshtest::writeScript("state 2 total=100 current=40\nwait /go\nstate 1\n");
  ASSERT_EQ(refreshtest::command(fp::frSecureSocketPath(), fp::kFRUpdateNow), fp::kFRAccepted);
  ASSERT_TRUE(refreshtest::waitForState(fp::kFRStateDownloading));
  PokeRun poke;
  ASSERT_TRUE(poke.waitForError(kConnected + "Downloaded 40%\n"));
  release("/go");
  const auto result = poke.finish();
  EXPECT_EQ(result.err, kConnected + "Downloaded 40%\n\nQuarix Anti-Virus was updated\n\n");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(refreshtest::journal().size(), 1u) << "one job";
}

TEST_F(PokeTest, AnUnconfiguredDaemonEndsWithStatus1) {
  startRefresh();
  PokeRun poke;
  const auto result = poke.finish();
  EXPECT_EQ(result.out, poketest::expectedBanner() + "Quarix AutoUpdate is not configured!\n\n");
  EXPECT_EQ(result.err, kConnected);
  EXPECT_EQ(result.exitStatus, 1);
}

TEST_F(PokeTest, AnErrorFollowedByTheSecondaryServerOnlyWithARootOwnedSetting) {
  configure();
  startRefresh();
  // The trusted owner is root on an installation and the sandbox's owner here.
  const uid_t trusted = platform::systemRootOwner();
  for (const uid_t owner : {trusted, kSpareUid}) {
    SCOPED_TRACE(owner);
    if (owner != trusted && ::geteuid() != 0) continue;  // only root can give the file away
    fs::remove(platform::systemPath("/go"));
    refreshtest::writeScript("state 6 cause=3 type=0\nwait /go\nstate 4 type=3\nstate 0 type=3\n");
    writeSecondary(owner);
    PokeRun poke;
    ASSERT_TRUE(poke.waitForError(kConnected + "Server could not be found!\n\n"));
    if (owner == trusted) release("/go");
    const auto result = poke.finish();
    if (owner == trusted) {
      EXPECT_EQ(result.err, kConnected + "Server could not be found!\n\nChecking secondary server...\n\n");
      EXPECT_EQ(result.out, poketest::expectedBanner() + "Quarix Anti-Virus is up-to-date\n\n");
      EXPECT_EQ(result.exitStatus, 0);
    } else {
      EXPECT_EQ(result.err, kConnected + "Server could not be found!\n\n");
      EXPECT_EQ(result.exitStatus, 2);
      release("/go");
    }
    ASSERT_TRUE(refreshtest::waitForState(fp::kFRStateUpToDate));
  }
}

TEST_F(PokeTest, CtrlCCancelsTheToolsOwnUpdate) {
  configure();
  startRefresh();
  for (const std::optional<uid_t> uid : {std::optional<uid_t>{}, std::optional<uid_t>{kSpareUid}}) {
    SCOPED_TRACE(uid ? "spare user, ordinary socket" : "root, secure socket");
    if (uid && ::geteuid() != 0) continue;  // only root can run the tool as another user
    fs::remove(platform::systemPath("/go"));
    refreshtest::writeScript("state 2 total=10 current=1\nwait /go\nstate 2 total=10 current=5\nstate 0\n");
    PokeRun poke(uid);
    ASSERT_TRUE(poke.waitForError(kConnected + "Downloaded 10%\n")) << poke.err();
    poke.signal(SIGINT);
    ASSERT_TRUE(poke.waitForError("Cancelling update...\n\n"));
    release("/go");
    const auto result = poke.finish();
    EXPECT_EQ(result.out, poketest::expectedBanner() + "\n");
    EXPECT_EQ(result.err, kConnected + "Downloaded 10%\n\nCancelling update...\n\nUpdate was cancelled!\n\n");
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_TRUE(refreshtest::waitForState(fp::kFRStateCancelled));
  }
}

TEST_F(PokeTest, CtrlCOnAnUpdateItMayNotCancelStopsFollowing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the tool as a user who may not cancel";
  configure();
  startRefresh();
  refreshtest::writeScript("state 2 total=10 current=1\nwait /go\nstate 0\n");
  ASSERT_EQ(refreshtest::command(fp::frSecureSocketPath(), fp::kFRUpdateNow), fp::kFRAccepted);
  ASSERT_TRUE(refreshtest::waitForState(fp::kFRStateDownloading));
  PokeRun poke(kSpareUid);
  ASSERT_TRUE(poke.waitForError(kConnected + "Downloaded 10%\n"));
  poke.signal(SIGINT);
  const auto result = poke.finish();
  EXPECT_EQ(result.out, poketest::expectedBanner() + "\n");
  EXPECT_EQ(result.err, kConnected + "Downloaded 10%\n");
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(refreshtest::currentStatus()->state, fp::kFRStateDownloading) << "still running";
  release("/go");
}

TEST_F(PokeTest, ARestartOfTheDaemonIsFollowedOnANewConnection) {
  configure();
  refreshtest::writeScript("state 5\nwait /never\nstate 1\n");
  startRefresh();
  PokeRun poke;
  ASSERT_TRUE(poke.waitForError(kConnected + "Updating Quarix Anti-Virus...\n\n"));
  // The tool sends its watch back right after printing; the daemon must hold
  // it when it stops, or it closes the connection without the last state.
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(refresh_->stop());
  ASSERT_TRUE(poke.waitForError("Quarix AutoUpdate is restarting\n\n")) << poke.err();
  refreshtest::writeScript("state 1\n");
  startRefresh();
  const auto result = poke.finish();
  // A connection the stopping daemon still took ends unanswered, and is made again.
  // The stopping daemon may send its last state on both connections, and the
  // tool prints every one of them.
  std::string lines = result.err;
  for (std::size_t at; (at = lines.find(kConnected)) != std::string::npos;) lines.erase(at, kConnected.size());
  const std::string restarting = "Quarix AutoUpdate is restarting\n\n";
  for (std::size_t at; (at = lines.find(restarting + restarting)) != std::string::npos;)
    lines.erase(at, restarting.size());
  EXPECT_EQ(lines, "Updating Quarix Anti-Virus...\n\nQuarix AutoUpdate is restarting\n\nQuarix Anti-Virus was updated\n\n");
  // The result comes on the connection made last; the new daemon may first
  // report the restart it watches, if the tool is connected by then.
  const auto last = result.err.rfind(kConnected);
  ASSERT_NE(last, std::string::npos) << result.err;
  std::string after = result.err.substr(last + kConnected.size());
  while (after.starts_with(restarting)) after.erase(0, restarting.size());
  EXPECT_EQ(after, "Quarix Anti-Virus was updated\n\n") << result.err;
  EXPECT_EQ(result.exitStatus, 0);
}

}  // namespace
