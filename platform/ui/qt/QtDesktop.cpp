/*
 * Builds the windowing model over the caller's run loop, attaches the Qt backend to it and
 * detaches it again on teardown. The backend refers to the application and the application is
 * handed a bare pointer back, so the order of both steps matters.
 */
#include "platform/ui/qt/QtDesktop.h"

#include <cstdlib>

#include "platform/ui/qt/QtServices.h"

namespace platform::ui::qt {

QtDesktop::QtDesktop(RunLoop& loop, std::shared_ptr<ImageLibrary> images, std::shared_ptr<Workspace> workspace)
    : driver_(loop) {
  Services services{std::make_shared<QtModifiers>(), std::make_shared<QtTextMeasurer>(),
                    std::make_shared<QtScreens>(),   std::move(images),
                    std::move(workspace),            std::make_shared<LogindSessionActivity>()};
  application_ = std::make_unique<Application>(loop, std::move(services));
  backend_ = std::make_unique<QtBackend>(*application_);
  application_->setBackend(backend_.get());
}

// Model objects with peers must be gone by now (their peers use the backend).
QtDesktop::~QtDesktop() {
  // Cleared while the backend still exists, so the application is not left pointing at a destroyed
  // one.
  application_->setBackend(nullptr);
  backend_.reset();
}


bool hasDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable set to an empty string counts as unset.
    if (value && *value) return true;
  }
  return false;
}

}  // namespace platform::ui::qt
