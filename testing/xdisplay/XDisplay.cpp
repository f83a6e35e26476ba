/*
 * Brings up a private X server with a system tray and describes the environment a Qt program needs
 * to appear there. The order is fixed: the server starts first, the number it prints becomes
 * display_, and the tray then starts with that value as its DISPLAY. A failure at any step fills
 * the caller's reason and returns null.
 */
#include "testing/xdisplay/XDisplay.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace xdisplaytest {
namespace {

constexpr const char* kXvfb = "/usr/bin/Xvfb";
constexpr const char* kTrayer = "/usr/bin/trayer";

}  // namespace

bool XDisplay::available() { return ::access(kXvfb, X_OK) == 0 && ::access(kTrayer, X_OK) == 0; }

std::unique_ptr<XDisplay> XDisplay::start(std::string* reason) {
  std::unique_ptr<XDisplay> x(new XDisplay());
  platform::SpawnOptions server;
  server.path = kXvfb;
  // The server writes the display number it chose to descriptor 1.
  server.arguments = {"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"};
  server.pipeStdout = true;
  server.pipeStderr = true;
  x->server_ = platform::ChildProcess::spawn(server);
  if (!x->server_) {
    *reason = "Xvfb could not be started";
    return nullptr;
  }
  // Blocks for up to 30 s. A line of "99" gives the display ":99"; the tray cannot be started
  // before this is known.
  auto number = x->server_->readStdoutLine(std::chrono::seconds(30));
  if (!number || number->empty()) {
    *reason = "Xvfb named no display";
    return nullptr;
  }
  x->display_ = ":" + *number;
  platform::SpawnOptions tray;
  tray.path = kTrayer;
  tray.arguments = {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "32",
                    "--SetDockType", "true", "--transparent", "false"};
  tray.environment = {{"DISPLAY", x->display_}};
  tray.pipeStdout = true;
  tray.pipeStderr = true;
  x->tray_ = platform::ChildProcess::spawn(tray);
  if (!x->tray_) {
    *reason = "trayer could not be started";
    return nullptr;
  }
  // trayer gives no sign of being ready; the program under test waits
  // until its icon is docked, which is the check itself.
  return x;
}

std::map<std::string, std::string> XDisplay::programEnvironment() const {
  std::map<std::string, std::string> environment = {{"DISPLAY", display_}, {"QT_QPA_PLATFORM", "xcb"}};
  // An unset or empty variable adds nothing. "detect_leaks=0" becomes
  // "detect_leaks=0:strict_string_checks=0"; appended last, the option overrides an earlier
  // setting of the same name.
  if (const char* asan = std::getenv("ASAN_OPTIONS"); asan && *asan)
    environment["ASAN_OPTIONS"] = std::string(asan) + ":strict_string_checks=0";
  return environment;
}

}  // namespace xdisplaytest
