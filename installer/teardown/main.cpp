// QuarixTeardown: the removal wizard. Runs from "<bundle>/Contents/MacOS",
// shows its window on the desktop and launches the deployer of the
// installation's receipt (or its own).
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "foundation/logger/Logger.h"
#include "installer/setup/DeployerFollower.h"
#include "installer/teardown/TeardownWizard.h"
#include "platform/runloop/RunLoop.h"
#include "platform/system/ProcessInfo.h"
#include "platform/system/ThreadName.h"
#include "platform/text/Localization.h"
#include "platform/ui/Localizations.h"
#include "platform/ui/MenuBarImage.h"
#include "platform/ui/qt/QtDesktop.h"
#include "support/codesign/QMESigningValidator.h"

// Refuses to start without a display, then derives the bundle from the executable's path and picks
// the interface strings from its resources. The run loop, desktop, launcher and follower are built
// before the wizard that works through them, and Qt's event loop runs until the quit callback ends
// it. Its result becomes the exit status.
int main(int argc, char** argv) {
  platform::nameCurrentThread("main");
  // Must come before QApplication is constructed, because Qt aborts the process when it cannot
  // connect to a display.
  if (!platform::ui::qt::hasDisplay()) {
    std::fprintf(stderr,
                 "QuarixTeardown needs a desktop: no display is set (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)\n");
    return 1;
  }
  QApplication qtApplication(argc, argv);
  quarixlogger_open("QuarixTeardown", "install");

  // For "/x/Q.app/Contents/MacOS/QuarixTeardown" the three parent steps below give "/x/Q.app".
  const std::filesystem::path executable = platform::processExecutablePath(::getpid()).value_or(argv[0]);
  // <bundle>/Contents/MacOS/QuarixTeardown
  const std::filesystem::path bundle = executable.parent_path().parent_path().parent_path();
  const std::filesystem::path resources = bundle / "Contents" / "Resources";
  platform::text::setLocalizedStrings(
      platform::ui::chooseLocalization(resources, platform::ui::preferredLanguages()).table);

  platform::RunLoop& loop = platform::RunLoop::main();
  platform::ui::qt::QtDesktop desktop(loop, std::make_shared<platform::ui::FolderImageLibrary>(resources),
                                      std::make_shared<platform::ui::SystemWorkspace>());
  setup::PrivilegedLauncher launcher;
  setup::DeployerFollower follower(loop, launcher);
  auto wizard = std::make_unique<teardown::TeardownWizard>(teardown::TeardownEnvironment{
      desktop.application(),
      bundle.string(),
      [](const std::string& path) { return support::QMESigningValidator::isSignedCodeValid(path); },
      follower,
      [] { QApplication::quit(); },
      {}});
  const int result = QApplication::exec();
  // Destroyed by hand so that its teardown still finds the log open; left to the end of scope, it
  // would go only after quarixlogger_close().
  wizard.reset();
  quarixlogger_close();
  return result;
}
