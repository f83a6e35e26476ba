#include "installer/setup/DeployerFollower.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <limits>
#include <fstream>
#include <memory>
#include <sstream>

#include "installer/common/InstallerConstants.h"
#include "installer/common/InstallerState.h"
#include "installer/deployer/FixtureBundle.h"
#include "installer/setup/RecordingLauncher.h"
#include "installer/setup/SetupTestSupport.h"
#include "platform/core/SystemPath.h"
#include "platform/ipc/RegisteredName.h"
#include "platform/runloop/ManualClock.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/ReceivedNotifications.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using namespace std::chrono_literals;

using setuptest::RecordingLauncher;

struct Recorder : setup::InstallRunDelegate {
  std::vector<int> states;
  std::vector<std::int64_t> progress;
  void runState(int state) override { states.push_back(state); }
  void runProgress(std::int64_t value) override { progress.push_back(value); }
  // True once a completion state has been recorded at any position, not just the last, so it can
  // serve as the stop condition for drive().
  bool completed() const {
    for (int s : states)
      if (isCompletionState(static_cast<unsigned>(s))) return true;
    return false;
  }
};

class FollowerTest : public ::testing::Test {
 protected:
  testkit::SandboxRoot root_;
  std::shared_ptr<runlooptest::ManualClock> clock_ = std::make_shared<runlooptest::ManualClock>();
  platform::RunLoop loop_{clock_};
  RecordingLauncher launcher_;
  Recorder recorder_;
  // Declared last so that it is destroyed first: it keeps references to loop_ and launcher_, and a
  // pointer to recorder_ once started.
  std::unique_ptr<setup::DeployerFollower> follower_ = std::make_unique<setup::DeployerFollower>(loop_, launcher_);

  std::filesystem::path bundle(const std::vector<std::string>& script) {
    deployertest::FixtureOptions options;
    options.stageRunner = QUARIX_STAGERUNNER_STANDIN_PATH;
    options.scriptLines = script;
    return deployertest::makeFixtureBundle(root_.path() / "bundles", "QuarixSetup.app", options);
  }
  // Moves the manual clock a second at a time while real events arrive.
  bool drive(const std::function<bool()>& done, std::chrono::seconds real = 60s) {
    // The limit is taken from the real clock because the manual one runs far ahead. Each pass adds
    // a second, enough to make the one-second poll due, but 600 passes without an announcement
    // would also reach the follower's deadline.
    const auto end = std::chrono::steady_clock::now() + real;
    while (!done() && std::chrono::steady_clock::now() < end) {
      loop_.runFor(20ms, done);
      clock_->advance(1s);
    }
    // Asked once more so that a condition met during the last pass still counts.
    return done();
  }
  std::string file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(FollowerTest, FollowsStatesAndProgressToCompletionAndShutsTheServiceDownAtQuit) {
  const auto shutdown = root_.path() / "shutdown.txt";
  const auto record = root_.path() / "record.txt";
  // The pause holds progress at 40 long enough for a poll to read it before 100 replaces it.
  const auto path = bundle({"record " + record.string(), "state 11", "state 15", "progress 40", "pause 2500",
                            "progress 100", "state 0", "shutdown " + shutdown.string()});
  ASSERT_TRUE(follower_->start(path.string(), recorder_));
  ASSERT_EQ(launcher_.launches.size(), 1u);
  const auto& request = launcher_.launches[0].request;
  EXPECT_EQ(request.deployerPath, (path / kQMEStageRunnerPath).string());
  EXPECT_EQ(request.arguments, (std::vector<std::string>{"--install", "--ui"}));
  EXPECT_FALSE(request.standardInput);
  // Notifications are matched on the resolved path, so the expected value is resolved too; the two
  // spellings differ when the sandbox lies behind a symbolic link.
  EXPECT_EQ(follower_->observedObject(), std::filesystem::canonical(path).string());

  ASSERT_TRUE(drive([&] { return recorder_.completed(); }));
  EXPECT_EQ(recorder_.states.back(), 0);
  EXPECT_FALSE(follower_->serviceName().empty());
  bool sawActive = false;
  // Either state is enough: a poll sees only the state at that moment, so a short-lived 11 may be
  // gone before it is read.
  for (int s : recorder_.states) sawActive = sawActive || s == 11 || s == 15;
  EXPECT_TRUE(sawActive);
  bool sawProgress = false;
  for (auto p : recorder_.progress) sawProgress = sawProgress || p == 40;
  EXPECT_TRUE(sawProgress);
  // The deployer relies on no folder and reads nothing from the wizard.
  EXPECT_NE(file(record).find("cwd /\n"), std::string::npos);
  EXPECT_NE(file(record).find("stdin 0\n"), std::string::npos);

  // Counted before quit(), so that a state reported during or after the shutdown shows up as a
  // difference.
  const size_t seen = recorder_.states.size();
  follower_->quit();
  // The text is written by the other process, so it has to be waited for rather than read straight
  // after quit().
  ASSERT_TRUE(drive([&] { return file(shutdown) == "shutdown\n"; }));
  // Nothing reaches the summary after the completion.
  loop_.runFor(100ms);
  EXPECT_EQ(recorder_.states.size(), seen);
}

TEST_F(FollowerTest, TheWholeRangeOfProgressReachesTheWizard) {
  // The value is 2^63 - 1, the largest a signed 64-bit integer holds. A detour through a double
  // would round it to 2^63, and a 32-bit integer could not hold it.
  const auto path = bundle({"state 15", "progress 9223372036854775807", "pause 2000", "state 0"});
  ASSERT_TRUE(follower_->start(path.string(), recorder_));
  ASSERT_TRUE(drive([&] { return recorder_.completed(); }));
  bool sawMax = false;
  for (auto p : recorder_.progress) sawMax = sawMax || p == std::numeric_limits<std::int64_t>::max();
  EXPECT_TRUE(sawMax);
}

TEST_F(FollowerTest, ADeployerThatNeverAnnouncesMeetsTheDeadline) {
  const auto path = bundle({"silence", "noshutdown"});
  ASSERT_TRUE(follower_->start(path.string(), recorder_));
  loop_.runFor(200ms);
  // 599 of the default 600 seconds must report nothing; the single second added below completes
  // the 600 and brings state 1.
  clock_->advance(599s);
  loop_.runFor(100ms);
  EXPECT_TRUE(recorder_.states.empty());
  clock_->advance(1s);
  ASSERT_TRUE(loop_.runFor(30s, [&] { return !recorder_.states.empty(); }));
  EXPECT_EQ(recorder_.states, std::vector<int>{1});
  ::kill(launcher_.lastPid, SIGKILL);
}

TEST_F(FollowerTest, ARefusedLaunchOrADeployerDeadBeforeAnnouncingFailsAtOnce) {
  for (int code : {126, 127}) {
    SCOPED_TRACE(code);
    // Fresh objects for each exit code, so that a state recorded for 126 cannot satisfy the wait
    // for 127.
    Recorder recorder;
    RecordingLauncher launcher;
    launcher.exitAtOnce = code;
    setup::DeployerFollower follower(loop_, launcher);
    ASSERT_TRUE(follower.start(bundle({}).string(), recorder));
    // No clock movement: the launch watch answers, not the deadline.
    ASSERT_TRUE(loop_.runFor(30s, [&] { return !recorder.states.empty(); }));
    EXPECT_EQ(recorder.states, std::vector<int>{1});
    // The next bundle is made under the same name, so the old one is cleared away first.
    std::filesystem::remove_all(root_.path() / "bundles");
  }
  RecordingLauncher failing;
  failing.fails = true;
  setup::DeployerFollower follower(loop_, failing);
  Recorder recorder;
  // Without a process, start() itself returns false. The refusals above did start a process, so
  // start() returned true and the failure came later as state 1.
  EXPECT_FALSE(follower.start(bundle({}).string(), recorder));
}

TEST_F(FollowerTest, ADeployerKilledMidRunIsLostContact) {
  const auto path = bundle({"state 15", "signal 9"});
  ASSERT_TRUE(follower_->start(path.string(), recorder_));
  ASSERT_TRUE(drive([&] { return recorder_.completed(); }));
  EXPECT_EQ(recorder_.states.back(), 1);
}

TEST_F(FollowerTest, QuitBeforeTheAnnouncementSendsNoShutdown) {
  const auto path = bundle({"silence", "noshutdown"});
  ASSERT_TRUE(follower_->start(path.string(), recorder_));
  follower_->quit();
  EXPECT_FALSE(follower_->hasClient());
  EXPECT_TRUE(follower_->serviceName().empty());
  // 700 seconds is past the 600-second deadline, so a deadline left running by quit() would show
  // up here as state 1.
  clock_->advance(700s);
  loop_.runFor(100ms);
  EXPECT_TRUE(recorder_.states.empty());
  ::kill(launcher_.lastPid, SIGKILL);
}

TEST_F(FollowerTest, AnAnnouncementByAnotherUserIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "posting as another user needs root";
  ::chmod(root_.path().c_str(), 0755);
  const auto path = bundle({"silence", "noshutdown"});
  ASSERT_TRUE(follower_->start(path.string(), recorder_));
  // The notification name, the observed path and the service key are those of a genuine
  // announcement, which leaves the poster's user, 65534 instead of root, as the reason to ignore
  // it.
  testkit::StandInProcess other(NOTIFY_POSTER_PEER,
                                {"--uid", "65534", kQMEInstallationStatusServiceStartedNotification,
                                 follower_->observedObject(),
                                 std::string(kQMEInstallationStatusServiceName) + "=com.quarix.installer.status.0"});
  ASSERT_TRUE(other.waitFor("posted"));
  // Absence can only be shown by waiting, so the loop gets a second to deliver the notification.
  // The manual clock stands still, which keeps the deadline out of the result.
  loop_.runFor(1s);
  EXPECT_FALSE(follower_->hasClient());
  EXPECT_TRUE(recorder_.states.empty());
  ::kill(launcher_.lastPid, SIGKILL);
}

TEST_F(FollowerTest, AStatusServerOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving as another user needs root";
  ::chmod(root_.path().c_str(), 0755);
  const auto path = bundle({"state 15", "noshutdown"});
  // Listening begins before the launch, so the deployer's announcement cannot be missed.
  testkit::ReceivedNotifications announced(kQMEInstallationStatusServiceStartedNotification);
  // The deployer's own user is root; the service it announces is served by nobody.
  launcher_.wrapper = {"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups"};
  // The run folder is that user's, so it may register a name there.
  std::filesystem::create_directories(platform::ipc::registeredNamesDirectory());
  const std::filesystem::path run = platform::systemPath("/var/run");
  ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
  // Entries already in the folder change owner as well; lchown changes a link itself rather than
  // its target.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(run))
    ASSERT_EQ(::lchown(entry.path().c_str(), 65534, 65534), 0) << entry.path();
  ASSERT_TRUE(follower_->start(path.string(), recorder_));
  std::string service;
  ASSERT_TRUE(announced.waitFor([&](const platform::Value& info) {
    const platform::Value* name = info.find(kQMEInstallationStatusServiceName);
    // The service's real name is kept so that root can announce the same running service below.
    if (name) service = name->stringValue();
    return name != nullptr;
  }));
  loop_.runFor(200ms);
  EXPECT_FALSE(follower_->hasClient()) << "its own announcement is another user's";
  // Announced again by root: the poster passes, the server's peer does not.
  testkit::StandInProcess poster(NOTIFY_POSTER_PEER, {kQMEInstallationStatusServiceStartedNotification,
                                                      follower_->observedObject(),
                                                      std::string(kQMEInstallationStatusServiceName) + "=" + service});
  ASSERT_TRUE(poster.waitFor("posted"));
  ASSERT_TRUE(loop_.runFor(30s, [&] { return !recorder_.states.empty(); }));
  // The launcher reported root as the deployer's user, so root's announcement is accepted, but the
  // server behind the name runs as 65534. The follower drops the client and reports lost contact
  // as state 1.
  EXPECT_EQ(recorder_.states, std::vector<int>{1});
  EXPECT_FALSE(follower_->hasClient());
  ::kill(launcher_.lastPid, SIGKILL);
}

}  // namespace
