// The whole tray on a real X display with a system tray: its icon docks, an
// on-access detection opens the alert, the screen is saved, SIGTERM ends it.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include "platform/notify/DistributedNotificationCenter.h"
#include "scanserver/threatreport/OnAccessPopupRecord.h"
#include "testing/testkit/SandboxRoot.h"
#include "testing/xdisplay/XDisplay.h"
#include "uiserver/alerts/AlertRouter.h"

namespace {

// Lines until one starts with `prefix`; that line.
std::optional<std::string> lineStarting(platform::ChildProcess& tray, const std::string& prefix) {
  // Lines that do not match are read and dropped, so callers must ask for lines in the order the
  // tray prints them. The 60 seconds apply to each line, not to the whole search.
  while (auto line = tray.readStdoutLine(std::chrono::seconds(60)))
    if (line->rfind(prefix, 0) == 0) return line;
  return std::nullopt;
}

TEST(TraySmoke, DocksShowsAnAlertAndSavesTheScreen) {
  if (!xdisplaytest::XDisplay::available()) GTEST_SKIP() << "Xvfb or trayer is not installed";
  std::string reason;
  auto x = xdisplaytest::XDisplay::start(&reason);
  ASSERT_TRUE(x) << reason;
  testkit::SandboxRoot root;
  testkit::TempDir runtime("quarix-runtime");
  testkit::TempDir home("quarix-home");
  const std::string png = (home.path() / "tray.png").string();
  platform::SpawnOptions options;
  options.path = QUARIX_TRAY_PATH;
  options.arguments = {"--trace", "--screenshot", png};
  options.environment = x->programEnvironment();
  options.environment["XDG_RUNTIME_DIR"] = runtime.path().string();
  options.environment["XDG_CONFIG_HOME"] = (home.path() / ".config").string();
  options.environment["QUARIX_UISERVER_RESOURCES"] = QUARIX_UISERVER_RESOURCES;
  options.pipeStdout = true;
  auto tray = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(tray);
  // The tray prints this line from a timer it starts after the server has launched, so the
  // detection below is not posted to a tray that is still starting.
  const auto docked = lineStarting(*tray, "docked ");
  ASSERT_TRUE(docked);

  const auto record = onAccessPopupRecord("/home/user/Downloads/invoice.pdf",
                                          platform::Dictionary{{"ScanThreat", platform::Value("EICAR-Test-File")}}, false);
  ASSERT_TRUE(platform::DistributedNotificationCenter::shared().post(uiserver::kOnAccessAlertNotification, {},
                                                                     platform::Value(record)));
  const auto alert = lineStarting(*tray, "on-access alert: ");
  ASSERT_TRUE(alert);
  // A closing alert is traced with the same prefix, so the text after it must be checked too.
  EXPECT_NE(*alert, "on-access alert: closed");
  EXPECT_NE(alert->find("EICAR-Test-File"), std::string::npos) << *alert;

  tray->kill(SIGUSR1);
  // On failure the tray prints "no screenshot", which does not start with this prefix; the search
  // then goes on until no further line comes.
  EXPECT_EQ(lineStarting(*tray, "screenshot"), "screenshot: " + png);
  // Nothing has closed the alert at this point. The tray must still end, because its signal
  // handler leaves the event loop without asking the windows to close.
  tray->kill(SIGTERM);
  EXPECT_TRUE(lineStarting(*tray, "QuarixTray unloaded"));
  const auto status = tray->wait(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  std::ifstream in(png, std::ios::binary);
  char magic[8] = {};
  in.read(magic, 8);
  // The eight bytes of the PNG signature. The buffer starts zeroed, so a missing or short file
  // fails the comparison.
  EXPECT_EQ(std::string(magic, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
