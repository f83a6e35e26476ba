#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "platform/plist/Plist.h"
#include "platform/ui/UserPreferences.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/SandboxRoot.h"
#include "uiserver/itemscan/FinderItemScanService.h"

namespace {

using testkit::ScopedEnv;
using testkit::StandInProcess;

// The tray's world: a sandbox, a runtime folder and a home of the test's own,
// Qt's offscreen desktop and the build's resources.
class TrayProgram : public ::testing::Test {
 protected:
  testkit::SandboxRoot root_;
  testkit::TempDir runtime_{"quarix-runtime"};
  testkit::TempDir home_{"quarix-home"};
  ScopedEnv runtimeEnv_{"XDG_RUNTIME_DIR", runtime_.path().c_str()};
  ScopedEnv configEnv_{"XDG_CONFIG_HOME", (home_.path() / ".config").c_str()};
  ScopedEnv qtEnv_{"QT_QPA_PLATFORM", "offscreen"};
  ScopedEnv resourcesEnv_{"QUARIX_UISERVER_RESOURCES", QUARIX_UISERVER_RESOURCES};

  std::unique_ptr<StandInProcess> startTray() {
    auto tray = std::make_unique<StandInProcess>(QUARIX_TRAY_PATH, std::vector<std::string>{"--trace"});
    EXPECT_TRUE(tray->waitFor("QuarixTray started"));
    return tray;
  }
  // `QuarixTray ARGS`: its exit code and first line.
  std::pair<int, std::string> run(std::vector<std::string> arguments) {
    StandInProcess child(QUARIX_TRAY_PATH, std::move(arguments));
    const std::string line = child.nextLine().value_or("");
    const auto status = child.waitForExit();
    return {status && status->exited ? status->code : -1, line};
  }
};

TEST_F(TrayProgram, OneTrayPerUserAndSigtermKeepsPreferences) {
  auto tray = startTray();
  EXPECT_EQ(run({}), (std::pair<int, std::string>{0, "QuarixTray is already running for this user"}));

  // Set for the next start by whoever stops the tray for an update.
  const auto preferences = platform::ui::UserPreferences::defaultPath("com.quarix.QuarixTray");
  const platform::Value stored(platform::Dictionary{{"quitForUpdate", platform::Value(true)},
                                                    {"displayFRMonitor", platform::Value(true)}});
  std::filesystem::create_directories(preferences.parent_path());
  ASSERT_TRUE(platform::plist::write(preferences, stored, platform::plist::Format::Xml));
  tray->signal(SIGTERM);
  EXPECT_TRUE(tray->waitFor("QuarixTray unloaded"));
  const auto status = tray->waitForExit();
  ASSERT_TRUE(status && status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(platform::plist::read(preferences), stored);

  // The lock went with the tray.
  auto next = startTray();
  next->signal(SIGINT);
  EXPECT_TRUE(next->waitFor("QuarixTray unloaded"));
}

TEST_F(TrayProgram, ScanClient) {
  EXPECT_EQ(run({"--scan", "/tmp"}), (std::pair<int, std::string>{1, "no tray is running for this user"}));
  auto tray = startTray();
  const testkit::TempDir items;
  std::filesystem::create_directories(items.path() / "a");
  std::filesystem::create_directories(items.path() / "a b");
  // Relative paths are made absolute against the client's folder.
  {
    const auto cwd = std::filesystem::current_path();
    std::filesystem::current_path(items.path());
    EXPECT_EQ(run({"--scan", "a", "a b"}), (std::pair<int, std::string>{0, "scan started for 2 items"}));
    std::filesystem::current_path(cwd);
  }
  // No service manager: the window says at once that the scan cannot run.
  EXPECT_TRUE(tray->waitFor("scan 1: Scan 2 items in " + items.path().string() + " | sheet: Scan cannot be completed"))
      << testing::PrintToString(tray->lines());
  EXPECT_EQ(run({"--scan", "file://" + items.path().string()}).first, 2);

  if (::geteuid() != 0) GTEST_SKIP() << "another user's client needs root";
  // Another user cannot reach this user's folder of names.
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::_exit(uiserver::requestScan({"/tmp"}) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
