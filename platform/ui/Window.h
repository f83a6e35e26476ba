#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Alert.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Peer.h"

namespace platform::ui {

class Application;
class PendingAlert;

// A window: title, frame (bottom-left origin), level, visibility and its
// controls by name. The delegate's calls are plain callbacks. What a user
// does (closing, moving, resizing) comes in through the `user...` calls,
// from the toolkit's peer or a test.
class Window {
 public:
  Window(Application& application, std::string name, Rect frame);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  Application& application() const { return application_; }
  const std::string& name() const { return name_; }

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  const Rect& frame() const { return frame_; }
  // `display` only tells the toolkit to redraw at once.
  void setFrame(const Rect& frame, bool display = true);
  bool isVisible() const { return visible_; }
  bool isKeyWindow() const { return key_; }
  // Floating windows stay above every ordinary window.
  bool isFloating() const { return floating_; }
  void setFloating(bool floating);
  bool hidesOnDeactivate() const { return hidesOnDeactivate_; }
  void setHidesOnDeactivate(bool hides);

  // Shows the window in front (and makes it key).
  void makeKeyAndOrderFront();
  // Shows the window in front without making it key.
  void orderFront();
  // Closes (hides) the window; the will-close callback runs first.
  void close();

  // Controls are made by the window and live as long as it does.
  template <class T>
  T& add(std::string name, Rect frame) {
    auto control = std::make_unique<T>(*this, std::move(name), frame);
    T& ref = *control;
    controls_.push_back(std::move(control));
    controlChanged();
    return ref;
  }
  Control* control(const std::string& name) const;
  template <class T>
  T* find(const std::string& name) const {
    return dynamic_cast<T*>(control(name));
  }
  const std::vector<std::unique_ptr<Control>>& controls() const { return controls_; }

  // Delegate callbacks.
  void setWillCloseHandler(std::function<void()> handler) { willClose_ = std::move(handler); }
  void setDidMoveHandler(std::function<void()> handler) { didMove_ = std::move(handler); }
  void setDidResizeHandler(std::function<void()> handler) { didResize_ = std::move(handler); }
  // Asked before a user's close: false keeps the window open (a document
  // that first asks with a sheet, for instance).
  void setShouldCloseHandler(std::function<bool()> handler) { shouldClose_ = std::move(handler); }

  // The user closed, moved or resized the window.
  void userClose() {
    if (!shouldClose_ || shouldClose_()) close();
  }
  void userSetFrame(const Rect& frame);

  // A sheet on this window; `completion` gets the return code.
  std::shared_ptr<PendingAlert> beginSheet(Alert alert, std::function<void(int)> completion);
  // The sheet waiting for an answer, or none.
  std::shared_ptr<PendingAlert> attachedSheet() const;

  // Called by the controls.
  void controlChanged() { changed(); }

 private:
  void changed();

  Application& application_;
  std::string name_;
  std::string title_;
  Rect frame_;
  bool visible_ = false;
  bool key_ = false;
  bool floating_ = false;
  bool hidesOnDeactivate_ = false;
  std::vector<std::unique_ptr<Control>> controls_;
  std::function<void()> willClose_;
  std::function<void()> didMove_;
  std::function<void()> didResize_;
  std::function<bool()> shouldClose_;
  std::unique_ptr<Peer> peer_;
};

}  // namespace platform::ui
