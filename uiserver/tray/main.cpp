// QuarixTray: the user-interface server of the logged-in user.
//
//   QuarixTray [--trace] [--screenshot PNG]
//                           runs the tray (one per user); --trace prints
//                           each change of what the user sees and
//                           "docked X Y W H" once the desktop's tray holds
//                           the icon; with --screenshot, SIGUSR1 saves the
//                           screen and prints "screenshot: PNG"
//   QuarixTray --scan PATH...
//                           asks this user's tray to scan the paths
//
// SIGTERM and SIGINT end the tray with "QuarixTray unloaded" and exit 0,
// leaving its preferences as they are (an update restart relies on them);
// only a quit through the session resets them.
#include <unistd.h>

#include <QApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/logger/Logger.h"
#include "platform/runloop/RunLoop.h"
#include "platform/system/ProcessInfo.h"
#include "platform/system/ThreadName.h"
#include "platform/text/Localization.h"
#include "platform/ui/Localizations.h"
#include "platform/ui/MenuBarImage.h"
#include "platform/ui/qt/QtBackend.h"
#include "platform/ui/qt/QtDesktop.h"
#include "uiserver/itemscan/FinderItemScanService.h"
#include "uiserver/server/TrayLock.h"
#include "uiserver/server/TrayTrace.h"
#include "uiserver/server/UIServer.h"
#include "uiserver/statuslink/FRLink.h"

namespace {

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

int scanClient(const std::vector<std::string>& arguments) {
  if (arguments.empty()) {
    std::fprintf(stderr, "usage: QuarixTray --scan PATH...\n");
    return 2;
  }
  for (const auto& argument : arguments) {
    if (argument.rfind("file://", 0) == 0) {
      // Handed over as an address, which the tray does not scan.
      if (!uiserver::requestUrlScan(argument)) {
        say("no tray is running for this user");
        return 1;
      }
      say("a file address starts no scan: give the path");
      return 2;
    }
  }
  const std::optional<std::int64_t> started = uiserver::requestScan(arguments);
  if (!started) {
    say("no tray is running for this user");
    return 1;
  }
  say("scan started for " + std::to_string(*started) + " items");
  return 0;
}

// The build tree's resources when named, else the bundle's beside the program.
std::filesystem::path resourcesFolder() {
  if (const char* named = std::getenv("QUARIX_UISERVER_RESOURCES"); named && *named) return named;
  const std::filesystem::path executable =
      platform::processExecutablePath(::getpid()).value_or(std::filesystem::path("QuarixTray"));
  return executable.parent_path().parent_path() / "Resources";
}

// Once, when the desktop's tray has placed the icon.
void sayWhenDocked(platform::ui::qt::QtBackend& backend, uiserver::UIServer& server, bool& said) {
  if (said || !server.menuIcon().statusItem()) return;
  QSystemTrayIcon* tray = backend.trayOf(*server.menuIcon().statusItem());
  const QRect where = tray ? tray->geometry() : QRect();
  if (!QSystemTrayIcon::isSystemTrayAvailable() || !where.isValid() || where.isEmpty()) return;
  said = true;
  say("docked " + std::to_string(where.x()) + " " + std::to_string(where.y()) + " " + std::to_string(where.width()) +
      " " + std::to_string(where.height()));
}

void saveScreen(const std::string& path) {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen && screen->grabWindow(0).save(QString::fromStdString(path), "PNG"))
    say("screenshot: " + path);
  else
    say("no screenshot");
}

int runTray(int argc, char** argv, bool trace, const std::string& screenshot) {
  std::optional<uiserver::TrayLock> lock;
  switch (uiserver::TrayLock::acquire(lock)) {
    case uiserver::TrayLock::Result::HeldByAnother:
      say("QuarixTray is already running for this user");
      return 0;
    case uiserver::TrayLock::Result::Failed:
      std::fprintf(stderr, "QuarixTray: cannot take %s\n", uiserver::trayLockPath().c_str());
      return 1;
    case uiserver::TrayLock::Result::Acquired:
      break;
  }
  if (!platform::ui::qt::hasDisplay()) {
    std::fprintf(stderr, "QuarixTray needs a desktop: no display is set (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)\n");
    return 1;
  }
  uiserver::ignoreBrokenPipes();
  QApplication qtApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  quarixlogger_open("QuarixTray", "com.quarix.uiserver");

  const std::filesystem::path resources = resourcesFolder();
  platform::text::setLocalizedStrings(
      platform::ui::chooseLocalization(resources, platform::ui::preferredLanguages()).table);
  platform::RunLoop& loop = platform::RunLoop::main();
  platform::ui::qt::QtDesktop desktop(loop, std::make_shared<platform::ui::FolderImageLibrary>(resources),
                                      std::make_shared<platform::ui::SystemWorkspace>());
  platform::ui::UserPreferences preferences(platform::ui::UserPreferences::defaultPath("com.quarix.QuarixTray"));
  auto server = std::make_unique<uiserver::UIServer>(uiserver::UIServer::Setup{
      desktop.application(), preferences, uiserver::mainApplicationPath(),
      foundation::QMEXPCClientHelper::create(loop.clock())});

  bool signalled = false;
  const auto stop = [&](int) {
    signalled = true;
    // Not quit(): that first asks every window to close, and the windows
    // leave closing to their model, so an open alert would keep the tray.
    QCoreApplication::exit(0);
  };
  platform::Watch terminate = loop.watchSignal(SIGTERM, stop);
  platform::Watch interrupt = loop.watchSignal(SIGINT, stop);
  QObject::connect(&qtApplication, &QCoreApplication::aboutToQuit, [&] {
    // A signal stops the tray for an update or a shutdown: what was set for
    // the next start stays.
    if (!signalled) server->applicationWillTerminate();
    QuarixDiagnostics(uiserver::kUiServerLogTag, "QuarixTray unloaded");
    say("QuarixTray unloaded");
  });

  server->backgroundServiceDidFinishLaunching();
  std::unique_ptr<uiserver::TrayTrace> tracer;
  bool docked = false;
  platform::Timer dockWatch;
  if (trace) {
    tracer = std::make_unique<uiserver::TrayTrace>(loop, *server, say);
    say("QuarixTray started");
    dockWatch = loop.addTimer(std::chrono::milliseconds(200), true,
                              [&] { sayWhenDocked(desktop.backend(), *server, docked); });
  }
  platform::Watch screenshotRequest;
  if (!screenshot.empty())
    screenshotRequest = loop.watchSignal(SIGUSR1, [&](int) { saveScreen(screenshot); });
  QApplication::exec();
  dockWatch.invalidate();
  tracer.reset();
  server->stop();
  server.reset();
  quarixlogger_close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  platform::nameCurrentThread("main");
  bool trace = false;
  std::string screenshot;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--scan") == 0) return scanClient(std::vector<std::string>(argv + i + 1, argv + argc));
    if (std::strcmp(argv[i], "--trace") == 0) trace = true;
    if (std::strcmp(argv[i], "--screenshot") == 0 && i + 1 < argc) screenshot = argv[++i];
  }
  return runTray(argc, argv, trace, screenshot);
}
