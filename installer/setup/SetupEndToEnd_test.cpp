#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "installer/deployer/FixtureBundle.h"
#include "installer/setup/DeployerFollower.h"
#include "installer/setup/SetupTestSupport.h"
#include "platform/core/SystemPath.h"
#include "platform/runloop/ManualClock.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using namespace std::chrono_literals;

std::string readText(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The wizard's model drives the real deployer of a sealed fixture bundle,
// launched by the real launcher (directly, since QUARIX_ROOT names a sandbox).
TEST(SetupEndToEnd, TheWizardInstallsTheFixtureIntoASandbox) {
  testkit::SandboxRoot root;
  auto clock = std::make_shared<runlooptest::ManualClock>();
  setuptest::WizardHarness h;
  h.loop.setClock(clock);
  // Sealed as made: the wizard shows no read-me of its own here.
  const auto bundle = deployertest::makeFixtureBundle(root.path() / "bundles", "QuarixSetup.app");
  setup::PrivilegedLauncher launcher;
  setup::DeployerFollower follower(h.loop, launcher);
  h.runOverride = &follower;
  auto wizard = h.make(bundle.string());
  wizard->showEULAPane();
  wizard->ui().actionButton.click();
  ASSERT_EQ(h.app.pendingAlerts().size(), 1u);
  h.app.pendingAlerts().front()->clickButton("Agree");
  EXPECT_EQ(wizard->currentPane(), setup::kProgressPane);

  const auto end = std::chrono::steady_clock::now() + 120s;
  while (wizard->currentPane() != setup::kSummaryPane && std::chrono::steady_clock::now() < end) {
    h.loop.runFor(20ms, [&] { return wizard->currentPane() == setup::kSummaryPane; });
    clock->advance(1s);
  }
  ASSERT_EQ(wizard->currentPane(), setup::kSummaryPane) << readText(platform::systemPath("/var/log/install.log"));
  EXPECT_EQ(wizard->installerState(), 0) << readText(platform::systemPath("/var/log/install.log"));
  EXPECT_EQ(wizard->ui().summaryTitle.stringValue(), "The installation was successful.");
  EXPECT_EQ(h.sound->played, std::vector<std::string>{"InstallComplete"});
  EXPECT_EQ(readText(platform::systemPath(deployertest::kTextPlace)), "first edition\n");
  EXPECT_TRUE(std::filesystem::is_symlink(platform::systemPath(deployertest::kLinkPlace)));

  // Close: the deployer is told to shut its service down and ends.
  wizard->ui().actionButton.click();
  EXPECT_EQ(h.terminations, 1);
}

}  // namespace
