#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "installer/common/InstallerConstants.h"
#include "installer/deployer/FixtureBundle.h"
#include "installer/setup/DeployerFollower.h"
#include "installer/setup/RecordingLauncher.h"
#include "installer/teardown/TeardownTestSupport.h"
#include "platform/runloop/ManualClock.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The wizard's model with the installer's follower and the recording
// launcher: which deployer is started, with what, and how it is followed.
class TeardownFollowTest : public ::testing::Test {
 protected:
  // The default follower; tests that need a fresh launcher for each round point h_.run at their
  // own follower instead.
  void SetUp() override { h_.run = &follower_; }
  // A sealed bundle whose deployer is the scripted stand-in.
  fs::path standIn(const fs::path& where, const std::string& name, const std::vector<std::string>& script) {
    deployertest::FixtureOptions options;
    options.stageRunner = QUARIX_STAGERUNNER_STANDIN_PATH;
    options.scriptLines = script;
    return deployertest::makeFixtureBundle(where, name, options);
  }
  // Each turn gives the loop up to 20 ms of real time and then moves the manual clock on by 1 s,
  // so a wait of 30 s on that clock takes about 0.6 s. The limit is measured on the steady clock,
  // so a deployer that hangs still ends the wait after 60 real seconds. Asking done() again at the
  // end lets a condition met in the last turn count.
  bool drive(const std::function<bool()>& done, std::chrono::seconds real = 60s) {
    const auto end = std::chrono::steady_clock::now() + real;
    while (!done() && std::chrono::steady_clock::now() < end) {
      h_.loop.runFor(20ms, done);
      clock_->advance(1s);
    }
    return done();
  }

  testkit::SandboxRoot root_;
  logcapture::DiagnosticsLog diagnostics_{root_};
  logcapture::SystemLog system_;
  testkit::TempDir work_{"quarix-teardown"};
  teardowntest::TeardownHarness h_{work_.path()};
  // Set up in the initializer, not in SetUp, so that the loop already has the manual clock when
  // follower_ is built on it. It uses h_, so it must stay declared after h_ and before follower_.
  std::shared_ptr<runlooptest::ManualClock> clock_ = [this] {
    auto clock = std::make_shared<runlooptest::ManualClock>();
    h_.loop.setClock(clock);
    return clock;
  }();
  setuptest::RecordingLauncher launcher_;
  setup::DeployerFollower follower_{h_.loop, launcher_};
};

TEST_F(TeardownFollowTest, TheReceiptAndItsDeployer) {
  const std::string receipts = platform::systemPath(kQMEInstallerReceiptPath);
  // A receipt's deployer is asked with --remove, the wizard's own with --force_remove. The own one
  // is the fallback when no receipt has a deployer or the receipt found is unsigned.
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> receipts;  // code, deployer place
    std::vector<std::string> unsignedCodes;
    bool ownDeployer;
    std::string launched;  // relative to the sandbox's receipt root, or "own"
    const char* option;
  } cases[] = {
      {"he and opm: opm", {{"he", kQMEStageRunnerPath}, {"opm", kQMEStageRunnerPath}}, {}, true,
       std::string("opm/Installer.app/") + kQMEStageRunnerPath, "--remove"},
      {"a deployer only beside the application", {{"he", "Contents/MacOS/StageRunner"}}, {}, true,
       "he/Installer.app/Contents/MacOS/StageRunner", "--remove"},
      {"a receipt without a deployer does not count", {{"opm", "Contents/Resources/x"}}, {}, true, "own",
       "--force_remove"},
      {"an unsigned receipt", {{"opm", kQMEStageRunnerPath}}, {"opm"}, true, "own", "--force_remove"},
      {"no deployer anywhere", {}, {}, false, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The sandbox and the harness last through all cases, so each starts by clearing receipts,
    // deployer and unsigned marks. Otherwise the opm receipt of the first case would still be
    // there in the second and be chosen before he, since opm comes earlier in the product order.
    fs::remove_all(receipts);
    fs::remove_all(h_.bundle / "Contents/MacOS");
    h_.unsigned_.clear();
    for (const auto& [code, place] : c.receipts) teardowntest::makeReceipt(code, place);
    for (const auto& code : c.unsignedCodes) h_.unsigned_.insert(receipts + "/" + code + "/Installer.app");
    if (c.ownDeployer) setuptest::writeFile(h_.bundle / kQMEStageRunnerPath, "#!/bin/sh\n");
    setuptest::RecordingLauncher launcher;
    // These deployers need only be found, not followed: the launch ends at once with this status,
    // so the launched cases reach state 1 without the manual clock being moved.
    launcher.exitAtOnce = 127;
    setup::DeployerFollower follower(h_.loop, launcher);
    // Follower and launcher are declared before the wizard, so they outlive it; the next round
    // sets h_.run again before making its own.
    h_.run = &follower;
    auto wizard = h_.make();
    wizard->ui().actionButton.click();
    // With nothing to start, the wizard skips the progress pane and goes straight to the summary
    // as failed.
    if (c.launched.empty()) {
      EXPECT_TRUE(launcher.launches.empty());
      EXPECT_EQ(wizard->currentPane(), teardown::kSummaryPane);
      EXPECT_EQ(wizard->installerState(), 1);
      continue;
    }
    ASSERT_EQ(launcher.launches.size(), 1u);
    const auto& request = launcher.launches[0].request;
    const std::string expected =
        c.launched == "own" ? (h_.bundle / kQMEStageRunnerPath).string() : receipts + "/" + c.launched;
    EXPECT_EQ(request.deployerPath, expected);
    EXPECT_EQ(request.arguments, (std::vector<std::string>{c.option, "--ui"}));
    EXPECT_EQ(wizard->currentPane(), teardown::kProgressPane);
    // The refusal's status ends the progress pane at once.
    ASSERT_TRUE(h_.loop.runFor(30s, [&] { return wizard->currentPane() == teardown::kSummaryPane; }));
    EXPECT_EQ(wizard->installerState(), 1);
  }
}

TEST_F(TeardownFollowTest, TheDamagedWizardStartsNothing) {
  h_.unsigned_.insert(h_.bundle.string());
  auto wizard = h_.make();
  wizard->ui().actionButton.click();
  EXPECT_TRUE(launcher_.launches.empty());
  // State 6 sets a damaged wizard apart from the state 1 given when no deployer is found.
  EXPECT_EQ(wizard->installerState(), 6);
  EXPECT_EQ(wizard->ui().summaryExplanation.string(), "The software was not successfully removed.");
}

TEST_F(TeardownFollowTest, CommandLinesWithProtectionOffAndOn) {
  const std::string password = "p4ss w0rd!";
  const fs::path receiptRoot = fs::path(platform::systemPath(kQMEInstallerReceiptPath)) / "opm";
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "on" : "off");
    fs::remove_all(receiptRoot);
    // The record lies inside the sandbox, so the search for the password at the end covers it too.
    const fs::path record = root_.path() / "record.txt";
    const auto receipt =
        standIn(receiptRoot, kQMEInstallerReceiptApplicationName, {"record " + record.string(), "state 20", "state 0"});
    if (on) {
      ASSERT_TRUE(teardowntest::protectWith(password));
    } else {
      ASSERT_TRUE(teardowntest::writeCommonPreferences({}));
    }
    setuptest::RecordingLauncher launcher;
    setup::DeployerFollower follower(h_.loop, launcher);
    h_.run = &follower;
    auto wizard = h_.make();
    wizard->ui().actionButton.click();
    // With protection on, the first click only brings up the password pane; the second one submits
    // the password and starts the deployer.
    if (on) {
      wizard->ui().tamperProtectionPassword.userSetText(password);
      wizard->ui().actionButton.click();
    }
    ASSERT_EQ(launcher.launches.size(), 1u);
    const auto& request = launcher.launches[0].request;
    EXPECT_EQ(request.deployerPath, (receipt / kQMEStageRunnerPath).string());
    if (on) {
      // Other processes can read a command line, so the arguments carry just "-" and the password
      // goes over standard input, ended by a newline.
      EXPECT_EQ(request.arguments, (std::vector<std::string>{"--remove", "--ui", "--tamper_password", "-"}));
      ASSERT_TRUE(request.standardInput);
      EXPECT_EQ(request.standardInput->view(), password + "\n");
    } else {
      EXPECT_EQ(request.arguments, (std::vector<std::string>{"--remove", "--ui"}));
      EXPECT_FALSE(request.standardInput);
    }
    ASSERT_TRUE(drive([&] { return wizard->currentPane() == teardown::kSummaryPane; }));
    EXPECT_EQ(wizard->installerState(), 0);
    EXPECT_EQ(wizard->ui().summaryTitle.stringValue(), "The removal was successful.");
    // The deployer got the line on its standard input.
    const std::string recorded = teardowntest::readText(record);
    EXPECT_NE(recorded.find(on ? "stdin " + std::to_string(password.size() + 1) + "\n" : "stdin 0\n"),
              std::string::npos)
        << recorded;
    wizard->ui().actionButton.click();
  }
  // Nowhere: no argument, no log line, no file of the sandbox.
  for (const auto& line : system_.messages()) EXPECT_EQ(line.find(password), std::string::npos) << line;
  for (const auto& line : diagnostics_.all()) EXPECT_EQ(line.find(password), std::string::npos) << line;
  // Comparing with an empty list, rather than testing for emptiness, makes a failure print what
  // was found.
  EXPECT_EQ(teardowntest::filesHolding(platform::systemRoot(), password), std::vector<std::string>{});
  EXPECT_EQ(teardowntest::filesHolding(work_.path(), password), std::vector<std::string>{});
}

TEST_F(TeardownFollowTest, AWizardReachedThroughALinkFollowsItsOwnDeployer) {
  // No receipt: the wizard's own (stand-in) deployer, its bundle reached through a link;
  // the deployer announces the resolved path, which the wizard observes.
  const auto real = standIn(work_.path() / "real", "QuarixTeardown.app", {"state 20", "state 0"});
  fs::create_directories(real / "Contents/Resources");
  // A link cannot be created where something already stands, so the harness's own bundle has to go
  // first.
  fs::remove_all(h_.bundle);
  fs::create_directory_symlink(real, h_.bundle);
  auto wizard = h_.make();
  wizard->ui().actionButton.click();
  ASSERT_EQ(launcher_.launches.size(), 1u);
  EXPECT_EQ(launcher_.launches[0].request.arguments, (std::vector<std::string>{"--force_remove", "--ui"}));
  // The observed name must be the resolved one: watching the link's path would miss the states,
  // since the two paths differ as text although they lead to the same bundle.
  EXPECT_EQ(follower_.observedObject(), fs::canonical(real).string());
  ASSERT_TRUE(drive([&] { return wizard->currentPane() == teardown::kSummaryPane; }));
  EXPECT_EQ(wizard->installerState(), 0);
}

}  // namespace
