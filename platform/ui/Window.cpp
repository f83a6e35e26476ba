/*
 * Keeps a window's state and tells an optional toolkit peer about each change. The setters store
 * first and notify afterwards, so the peer reads finished values back from the window. A user's
 * move or resize comes the other way and only runs callbacks. Sheets are held by the application,
 * and the window looks its own up there.
 */
#include "platform/ui/Window.h"

#include "platform/ui/Application.h"

namespace platform::ui {

// Without a backend peer_ stays null and the window works as a plain model.
Window::Window(Application& application, std::string name, Rect frame)
    : application_(application), name_(std::move(name)), frame_(frame) {
  if (Backend* backend = application_.backend()) peer_ = backend->windowPeer(*this);
}

// The peer goes first: its widgets refer to the controls.
Window::~Window() {
  peer_.reset();
  application_.forgetWindow(this);
}

void Window::changed() {
  if (peer_) peer_->changed();
}

void Window::setTitle(std::string title) {
  title_ = std::move(title);
  changed();
}

// The unnamed flag has no effect here; the peer is told either way.
void Window::setFrame(const Rect& frame, bool) {
  frame_ = frame;
  changed();
}

void Window::setFloating(bool floating) {
  floating_ = floating;
  changed();
}

void Window::setHidesOnDeactivate(bool hides) {
  hidesOnDeactivate_ = hides;
  changed();
}

void Window::makeKeyAndOrderFront() {
  visible_ = true;
  key_ = true;
  changed();
}

void Window::orderFront() {
  visible_ = true;
  changed();
}

void Window::close() {
  // Closing a hidden window does nothing, so the handler does not run again.
  if (!visible_) return;
  // Kept for the call: the handler may replace itself.
  if (auto handler = willClose_) handler();
  visible_ = false;
  key_ = false;
  changed();
}

Control* Window::control(const std::string& name) const {
  for (const auto& control : controls_)
    if (control->name() == name) return control.get();
  return nullptr;
}

// Both comparisons come before frame_ is overwritten, and the handlers run after it, so they see
// the new frame. Going from (0, 0, 400, 200) to (10, 0, 400, 200) runs only the move handler.
void Window::userSetFrame(const Rect& frame) {
  const bool moved = frame.origin != frame_.origin;
  const bool resized = frame.size != frame_.size;
  frame_ = frame;
  if (moved)
    if (auto handler = didMove_) handler();
  if (resized)
    if (auto handler = didResize_) handler();
}

std::shared_ptr<PendingAlert> Window::beginSheet(Alert alert, std::function<void(int)> completion) {
  return application_.beginSheet(*this, std::move(alert), std::move(completion));
}

std::shared_ptr<PendingAlert> Window::attachedSheet() const {
  for (const auto& pending : application_.pendingAlerts())
    if (pending->window() == this) return pending;
  return nullptr;
}

}  // namespace platform::ui
