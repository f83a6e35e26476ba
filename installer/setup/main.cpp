// QuarixSetup: the installer wizard. Runs from "<bundle>/Contents/MacOS",
// shows its window on the desktop and launches the bundle's deployer.
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "foundation/logger/Logger.h"
#include "installer/relocation/QMERelocatedInstallerSearch.h"
#include "installer/setup/DeployerFollower.h"
#include "installer/setup/SetupWizard.h"
#include "platform/runloop/RunLoop.h"
#include "platform/system/ProcessInfo.h"
#include "platform/system/ThreadName.h"
#include "platform/ui/Localizations.h"
#include "platform/ui/MenuBarImage.h"
#include "platform/ui/qt/QtDesktop.h"
#include "platform/ui/qt/QtServices.h"
#include "support/codesign/QMESigningValidator.h"

// Later locals use earlier ones, and they are destroyed in reverse order, so the QApplication
// outlives everything built on it. Keep that order when adding a helper.
int main(int argc, char** argv) {
  platform::nameCurrentThread("main");
  // QApplication ends the whole process when it finds no display to connect to, so this is tested
  // first and the user gets a plain message and exit status 1.
  if (!platform::ui::qt::hasDisplay()) {
    std::fprintf(stderr, "QuarixSetup needs a desktop: no display is set (DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)\n");
    return 1;
  }
  QApplication qtApplication(argc, argv);
  quarixlogger_open("installer", "install");

  // argv[0] is used only when the path of the running image cannot be had. Three parents up,
  // "/opt/Q.app/Contents/MacOS/QuarixSetup" gives "/opt/Q.app".
  const std::filesystem::path executable = platform::processExecutablePath(::getpid()).value_or(argv[0]);
  // <bundle>/Contents/MacOS/QuarixSetup
  const std::filesystem::path bundle = executable.parent_path().parent_path().parent_path();
  const std::filesystem::path resources = bundle / "Contents" / "Resources";
  // The wizard reads its texts from the working bundle, in the language of its pop-up.
  const auto languages = platform::ui::preferredLanguages();

  platform::RunLoop& loop = platform::RunLoop::main();
  platform::ui::qt::QtDesktop desktop(loop, std::make_shared<platform::ui::FolderImageLibrary>(resources),
                                      std::make_shared<platform::ui::SystemWorkspace>());
  setup::PrivilegedLauncher launcher;
  setup::DeployerFollower follower(loop, launcher);
  auto wizard = std::make_unique<setup::SetupWizard>(setup::SetupEnvironment{
      desktop.application(),
      std::make_shared<platform::ui::qt::QtSound>(),
      std::make_shared<platform::ui::qt::QtSavePanel>(desktop.backend()),
      std::make_shared<platform::ui::qt::QtLocaleNames>(),
      bundle.string(),
      languages,
      [](const std::string& path) { return support::QMESigningValidator::isSignedCodeValid(path); },
      [](const std::string& path) -> std::optional<std::string> {
        // The error is dropped here: the wizard learns only whether a path was found.
        QMERelocatedInstallerSearch search;
        foundation::Error error;
        return search.findRelocatedApplication(path, &error);
      },
      follower,
      [] { QApplication::quit(); }});
  // Blocks until the event loop is told to quit, as the last callback given to the wizard does.
  const int result = QApplication::exec();
  // The wizard goes first, while the desktop, the follower and the application object it was given
  // still exist and the log is still open.
  wizard.reset();
  quarixlogger_close();
  return result;
}
