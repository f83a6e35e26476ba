#pragma once

#include <memory>

#include "platform/ui/Controls.h"
#include "platform/ui/UserPreferences.h"
#include "platform/ui/Window.h"
#include "uiserver/menu/HandleMenuIcon.h"

// The update monitor window: the bold status line, the progress bar and the
// information line for the bodies the tray item passes while it is shown.
// Its origin and width persist as float preferences (`frMonitorX`,
// `frMonitorY`, `frMonitorWidth`); the height never does. Main thread only.
namespace uiserver {

class FreshetMonitorCtrl : public FRMonitorWindow {
 public:
  // Loads the window ("AutoUpdateMonitor") and shows the owner's last body.
  FreshetMonitorCtrl(platform::ui::Application& application, HandleMenuIcon& owner,
                     platform::ui::UserPreferences& preferences);

  bool isWindowDisplayed() const override { return windowDisplayed_; }
  void updateStatus(const frprotocol::FRStatusRecord& status) override;
  // Restores the stored frame, then shows the window key and in front.
  void showWindow() override;
  void close() override { window_->close(); }

  platform::ui::Window& window() { return *window_; }
  platform::ui::Label& statusField() { return *statusField_; }
  platform::ui::Label& infoField() { return *infoField_; }
  platform::ui::ProgressBar& progressBar() { return *progressBar_; }

  // Where the window opens the first time.
  static platform::ui::Rect defaultFrame(const platform::ui::Rect& mainScreen);

 private:
  void awakeFromNib();
  void restoreFrame();

  platform::ui::Application& application_;
  HandleMenuIcon& menuIcon_;
  platform::ui::UserPreferences& preferences_;
  bool uiInitialised_ = false;
  bool windowDisplayed_ = false;
  std::unique_ptr<platform::ui::Window> window_;
  platform::ui::Label* statusField_ = nullptr;
  platform::ui::Label* infoField_ = nullptr;
  platform::ui::ProgressBar* progressBar_ = nullptr;
};

}  // namespace uiserver
