/*
 * Runs the deployer against a protected installation and checks when a removal goes ahead: the
 * right password is needed, repeated wrong ones lock removal for a while, and settings owned by
 * another user count for nothing. SetUp installs first and turns protection on afterwards; the
 * tests then remove through the deployer in the receipt, not the one in the setup bundle. The last
 * test checks the argument parsing alone, without a sandbox.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "installer/common/InstallerConstants.h"
#include "installer/deployer/Deployer.h"
#include "installer/deployer/FixtureBundle.h"
#include "installer/deployer/TamperAttempts.h"
#include "installer/stagerunner/StageRunnerMain.h"
#include "installer/teardown/TeardownTestSupport.h"
#include "testing/testkit/SandboxRoot.h"

namespace fs = std::filesystem;
using namespace deployertest;
using namespace installer;
using platform::systemPath;
using teardowntest::readText;

namespace {

// The real deployer in a sandbox, removing the fixture with tamper protection on.
class TamperDeployerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_ = makeFixtureBundle(work_.path(), "QuarixSetup.app");
    ASSERT_EQ(runDeployer(setup_, {"--install"}).code, 0) << installLog();
    ASSERT_TRUE(teardowntest::protectWith("right one"));
    // Two seconds keep the lock test short: it sleeps 2200 ms, 200 ms past this window, so the two
    // values must be changed together.
    ASSERT_TRUE(teardowntest::writeInstallerSetting("TamperLockoutSeconds", "2"));
  }
  fs::path receipt() const { return fs::path(Deployer::receiptFolder("fixture")) / kQMEInstallerReceiptApplicationName; }
  // A value in line does two things: it adds "--tamper_password -" and is fed to standard input.
  // With nullopt neither happens, so "\n" offers an empty password while nullopt offers none at
  // all.
  DeployerRun removeWith(const std::optional<std::string>& line, std::vector<std::string> arguments = {"--remove"}) {
    if (line) {
      arguments.push_back("--tamper_password");
      arguments.push_back("-");
    }
    return runDeployer(receipt(), arguments, std::chrono::seconds(120), line);
  }
  bool installed() const { return fs::exists(systemPath(kToolPlace)) && fs::exists(systemPath(kTextPlace)); }
  std::string installLog() const { return readText(systemPath("/var/log/install.log")); }

  // Declared first, so the sandbox exists before SetUp runs and outlasts the other members, which
  // are destroyed in reverse order.
  testkit::SandboxRoot root_;
  testkit::TempDir work_{"quarix-teardown"};
  fs::path setup_;
};

TEST_F(TamperDeployerTest, AWrongOrMissingPasswordRemovesNothingAndTheRightOneRemoves) {
  struct Case {
    const char* what;
    std::optional<std::string> line;
    std::vector<std::string> arguments;
  } refused[] = {
      {"wrong", "wrong one\n", {"--remove"}},
      {"missing", std::nullopt, {"--remove"}},
      {"forced, missing", std::nullopt, {"--force_remove"}},
      {"empty line", "\n", {"--remove"}},
      {"longer than 1 KiB", std::string(1025, 'x') + "\n", {"--remove"}},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    const auto run = removeWith(c.line, c.arguments);
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 1) << installLog();
    EXPECT_TRUE(installed());
    EXPECT_TRUE(fs::exists(receipt()));
    // Only a wrong password counts; the lock is not reached with these two.
    fs::remove(systemPath(kTamperAttemptsPlace));
  }
  // Without a line end, from an outside caller's literal value and on standard input.
  auto run = removeWith(std::string("right one"));
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0) << installLog();
  EXPECT_FALSE(installed());
  EXPECT_FALSE(fs::exists(Deployer::receiptFolder("fixture")));
  // The log covers the runs so far, so this search takes in the refused attempts as well as the
  // accepted one.
  EXPECT_EQ(installLog().find("right one"), std::string::npos);
  EXPECT_EQ(installLog().find("wrong one"), std::string::npos);
  EXPECT_FALSE(fs::exists(systemPath(kTamperAttemptsPlace)));

  // Protection is still on and no password is given, yet installing must succeed: the password is
  // asked for when removing.
  ASSERT_EQ(runDeployer(setup_, {"--install"}).code, 0) << installLog();
  EXPECT_EQ(runDeployer(receipt(), {"--remove", "--tamper_password", "right one"}).code, 0) << installLog();
  EXPECT_FALSE(installed());
}

TEST_F(TamperDeployerTest, ThreeWrongOnesLockRemovalUntilTheWindowHasPassed) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(removeWith("wrong\n").code, 1);
  struct stat st {};
  ASSERT_EQ(::stat(systemPath(kTamperAttemptsPlace).c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner and nothing to
  // group or others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // Locked: even the right one is refused, and nothing is removed.
  EXPECT_EQ(removeWith("right one\n").code, 1);
  EXPECT_TRUE(installed());
  // Exit code 1 is also what a wrong password gives, so this log line is what tells the lock
  // apart.
  EXPECT_NE(installLog().find("too many wrong tamper protection passwords"), std::string::npos);
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  EXPECT_EQ(removeWith("right one\n").code, 0) << installLog();
  EXPECT_FALSE(installed());
}

TEST_F(TamperDeployerTest, PreferencesNotWrittenByRootTurnNothingOn) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving the file to another user needs root";
  ASSERT_EQ(::chown(systemPath(kCommonPreferencesPlace).c_str(), 65534, 65534), 0);
  // Checked in two ways: through the reader in this process, and through a deployer run without a
  // password, which the first test shows being refused while the settings count.
  EXPECT_FALSE(readTamperSettings());
  EXPECT_EQ(removeWith(std::nullopt).code, 0) << installLog();
  EXPECT_FALSE(installed());
}

TEST(StageRunnerArguments, ThePasswordComesFromStandardInputOrAsALiteralAndTheBundleFromEitherPlace) {
  // "-" sets the flag and leaves tamperPassword empty; other text, such as "x y" below, is kept
  // whole as the password.
  auto parsed = parseStageRunnerArguments({"--remove", "--ui", "--tamper_password", "-"});
  EXPECT_EQ(parsed.action, StageRunnerArguments::Action::Remove);
  EXPECT_TRUE(parsed.ui);
  EXPECT_TRUE(parsed.tamperPasswordFromStandardInput);
  EXPECT_FALSE(parsed.tamperPassword);
  parsed = parseStageRunnerArguments({"--force_remove", "--tamper_password", "x y"});
  EXPECT_EQ(parsed.action, StageRunnerArguments::Action::ForceRemove);
  ASSERT_TRUE(parsed.tamperPassword);
  EXPECT_EQ(parsed.tamperPassword->view(), "x y");
  // Either place of a receipt's deployer names the receipt.
  EXPECT_EQ(bundleOfDeployer("/r/Installer.app/Contents/MacOS/tools/StageRunner"), "/r/Installer.app");
  EXPECT_EQ(bundleOfDeployer("/r/Installer.app/Contents/MacOS/StageRunner"), "/r/Installer.app");
}

}  // namespace
