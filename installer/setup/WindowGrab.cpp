// A development tool of the run scripts: saves what an X window shows (or
// the whole screen for window 0) into a PNG file and prints "saved PATH".
//   quarix-window-grab WINDOW_ID PATH    (WINDOW_ID decimal or 0x hex)
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WINDOW_ID PATH\n", argv[0]);
    return 2;
  }
  char* end = nullptr;
  const unsigned long long window = std::strtoull(argv[1], &end, 0);
  if (!end || *end) {
    std::fprintf(stderr, "not a window id: %s\n", argv[1]);
    return 2;
  }
  QGuiApplication application(argc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  const QPixmap picture = screen ? screen->grabWindow(static_cast<WId>(window)) : QPixmap();
  if (picture.isNull() || !picture.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "cannot save window %s into %s\n", argv[1], argv[2]);
    return 1;
  }
  std::printf("saved %s\n", argv[2]);
  return 0;
}
