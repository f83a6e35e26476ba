#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "installer/deployer/Deployer.h"
#include "installer/deployer/FixtureBundle.h"
#include "installer/setup/DeployerFollower.h"
#include "installer/teardown/TeardownTestSupport.h"
#include "platform/runloop/ManualClock.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The tree below the root without what every run writes anyway (logs, the
// run folder's names and notifications, temporary files). The run folder is
// not walked at all: a deployer still ending changes it meanwhile.
std::map<std::string, std::string> productTree() {
  std::map<std::string, std::string> tree;
  std::error_code ec;
  for (const auto& top : fs::directory_iterator(platform::systemRoot(), ec)) {
    const std::string name = top.path().filename().string();
    if (name == "run" || name == "tmp") continue;
    tree[name] = "top";
    for (auto& [path, what] : deployertest::treeOf(top.path())) tree[name + "/" + path] = what;
  }
  std::erase_if(tree, [](const auto& entry) { return entry.first.rfind("var/log", 0) == 0; });
  return tree;
}

// Installed by the deployer as the install launcher runs it, removed through
// the wizard's model, the real launcher (directly: QUARIX_ROOT names a
// sandbox) and the receipt's real deployer.
TEST(TeardownEndToEnd, TheWizardRemovesTheInstallationWithProtectionOnAndOff) {
  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics(root);
  testkit::TempDir work("quarix-teardown");
  const std::string password = "Tamper-proof 42";
  deployertest::FixtureOptions options;
  options.code = "opm";
  const auto setupBundle = deployertest::makeFixtureBundle(work.path() / "dmg", "QuarixSetup.app", options);

  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "protection on" : "protection off");
    if (on) {
      ASSERT_TRUE(teardowntest::protectWith(password));
    } else {
      ASSERT_TRUE(teardowntest::writeCommonPreferences({{installer::kTamperProtectionEnabledKey, platform::Value(false)}}));
    }
    const auto before = productTree();
    const size_t logStart = teardowntest::readText(platform::systemPath("/var/log/install.log")).size();
    ASSERT_EQ(deployertest::runDeployer(setupBundle, {"--install"}).code, 0);
    ASSERT_TRUE(fs::exists(platform::systemPath(deployertest::kToolPlace)));

    auto clock = std::make_shared<runlooptest::ManualClock>();
    teardowntest::TeardownHarness h(work.path() / (on ? "on" : "off"));
    h.loop.setClock(clock);
    setup::PrivilegedLauncher launcher;
    setup::DeployerFollower follower(h.loop, launcher);
    h.run = &follower;
    auto wizard = h.make();
    wizard->ui().actionButton.click();
    if (on) {
      ASSERT_EQ(wizard->currentPane(), teardown::kTamperProtectionPane);
      wizard->ui().tamperProtectionPassword.userSetText(password);
      wizard->ui().actionButton.click();
    }
    ASSERT_EQ(wizard->currentPane(), teardown::kProgressPane);
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (wizard->currentPane() != teardown::kSummaryPane && std::chrono::steady_clock::now() < end) {
      h.loop.runFor(20ms, [&] { return wizard->currentPane() == teardown::kSummaryPane; });
      clock->advance(1s);
    }
    const std::string log = teardowntest::readText(platform::systemPath("/var/log/install.log")).substr(logStart);
    ASSERT_EQ(wizard->installerState(), 0) << log;
    EXPECT_EQ(wizard->ui().summaryTitle.stringValue(), "The removal was successful.");
    // The deployer checked the password itself.
    EXPECT_EQ(log.find("The tamper protection password was accepted") != std::string::npos, on) << log;
    wizard->ui().actionButton.click();
    EXPECT_EQ(h.terminations, 1);

    // As before: only the settings the removal keeps (written before) remain.
    EXPECT_EQ(productTree(), before);
    EXPECT_TRUE(fs::exists(platform::systemPath(installer::kCommonPreferencesPlace)));
    EXPECT_EQ(teardowntest::filesHolding(platform::systemRoot(), password), std::vector<std::string>{});
    for (const auto& line : diagnostics.all()) EXPECT_EQ(line.find(password), std::string::npos) << line;
  }
}

}  // namespace
