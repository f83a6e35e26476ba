// The Qt adapter's demo: a status item with the product's image in the
// desktop's tray. It prints "docked X Y W H" once the tray holds the icon,
// then grabs the whole screen into the PNG file named by its argument and
// prints "screenshot PATH". Without a tray within 30 s it prints
// "not docked" and exits 1.
//   quarix_ui_demo SCREENSHOT.png RESOURCES
#include <QApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <memory>

#include "platform/runloop/RunLoop.h"
#include "platform/ui/MenuBarImage.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/qt/QtBackend.h"
#include "platform/ui/qt/QtDesktop.h"

using namespace platform::ui;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s SCREENSHOT.png RESOURCES\n", argv[0]);
    return 2;
  }
  QApplication qtApplication(argc, argv);
  platform::RunLoop& loop = platform::RunLoop::main();
  auto images = std::make_shared<FolderImageLibrary>(argv[2]);
  qt::QtDesktop desktop(loop, images, std::make_shared<SystemWorkspace>());
  Application& application = desktop.application();
  qt::QtBackend& backend = desktop.backend();

  StatusItem item(application, 25);
  item.setImage(menuBarImageNamed(*images, "application"));
  item.setToolTip("Quarix Anti-Virus is up to date");
  auto menu = std::make_shared<Menu>("Quarix Anti-Virus");
  menu->addItem("Up To Date");
  menu->addSeparator();
  menu->addItem("Quit", [] { QApplication::quit(); });
  item.setMenu(menu);

  const std::string screenshot = argv[1];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int exitCode = 1;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QSystemTrayIcon* tray = backend.trayOf(item);
    const QRect where = tray ? tray->geometry() : QRect();
    if (QSystemTrayIcon::isSystemTrayAvailable() && where.isValid() && !where.isEmpty()) {
      poll.stop();
      std::printf("docked %d %d %d %d\n", where.x(), where.y(), where.width(), where.height());
      std::fflush(stdout);
      // A moment for the tray to draw the icon before the picture is taken.
      loop.postAfter(std::chrono::milliseconds(500), [&] {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (screen && screen->grabWindow(0).save(QString::fromStdString(screenshot), "PNG")) {
          std::printf("screenshot %s\n", screenshot.c_str());
          exitCode = 0;
        } else {
          std::printf("no screenshot\n");
        }
        std::fflush(stdout);
        QApplication::quit();
      });
    } else if (std::chrono::steady_clock::now() > deadline) {
      std::printf("not docked\n");
      std::fflush(stdout);
      QApplication::quit();
    }
  });
  poll.start(100);
  QApplication::exec();
  return exitCode;
}
