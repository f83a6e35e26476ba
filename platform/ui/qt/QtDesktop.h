#pragma once

#include <memory>

#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/qt/QtBackend.h"
#include "platform/ui/qt/RunLoopDriver.h"

namespace platform::ui::qt {

// What a desktop program sets up once its QApplication exists: the run loop
// driven by Qt's loop, the windowing layer with Qt's services (modifiers,
// measurer, screens, logind) and the Qt backend. The images and the
// workspace are the program's. Main thread only; made after, and destroyed
// before, the QApplication; the windows and items made on it go first.
class QtDesktop {
 public:
  QtDesktop(RunLoop& loop, std::shared_ptr<ImageLibrary> images, std::shared_ptr<Workspace> workspace);
  ~QtDesktop();
  QtDesktop(const QtDesktop&) = delete;
  QtDesktop& operator=(const QtDesktop&) = delete;

  Application& application() { return *application_; }
  QtBackend& backend() { return *backend_; }

 private:
  RunLoopDriver driver_;
  std::unique_ptr<Application> application_;
  std::unique_ptr<QtBackend> backend_;
};

// True when a display is named (DISPLAY, WAYLAND_DISPLAY) or Qt is told its
// platform (QT_QPA_PLATFORM): a desktop program can start.
bool hasDisplay();

}  // namespace platform::ui::qt
