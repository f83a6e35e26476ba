#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Application.h"
#include "platform/ui/Menu.h"
#include "platform/ui/StatusItem.h"
#include "uiserver/menu/MenuIconModel.h"
#include "uiserver/statuslink/QUMAutoUpdateController.h"

// The product's item in the desktop's status area: the model's icon and
// tooltip on a status item, and its menu (status line, update commands, the
// monitor window entry, the log, the scan and the windows of the product).
// Main thread only.
namespace uiserver {

// What the menu asks of the user-interface server.
class MenuIconActions {
 public:
  virtual ~MenuIconActions() = default;
  virtual void scanLocalDrives() = 0;
  virtual void displayApplicationPreferences() = 0;
  virtual void displayQuarantineManager() = 0;
  virtual void displayScanWindow() = 0;
  virtual void displayAboutPanel() = 0;
  virtual std::string logFilePath() = 0;
  // One line of the diagnostics log.
  virtual void diagnostics(const std::string& line) = 0;
};

// The update monitor window as the item drives it.
class FRMonitorWindow {
 public:
  virtual ~FRMonitorWindow() = default;
  virtual bool isWindowDisplayed() const = 0;
  virtual void updateStatus(const frprotocol::FRStatusRecord& status) = 0;
  // Shows it, key and in front; the window tells `FRMonitorClosed` when it closes.
  virtual void showWindow() = 0;
  virtual void close() = 0;
};

inline constexpr const char* kScanApplicationPath = "/Applications/Quarix Anti-Virus.app";
inline constexpr const char* kLogViewerApplication = "Console";

class HandleMenuIcon {
 public:
  using MonitorFactory = std::function<std::unique_ptr<FRMonitorWindow>(HandleMenuIcon&)>;
  HandleMenuIcon(platform::ui::Application& application, MenuIconActions& actions,
                 QUMAutoUpdateController& autoUpdateController, MonitorFactory makeMonitor);

  MenuIconModel& model() { return model_; }
  // The item shown (a new status item each time) or removed; the menu is kept.
  void display();
  void hide();
  platform::ui::StatusItem* statusItem() const { return statusItem_.get(); }
  platform::ui::Menu* menu() const { return menu_.get(); }

  // `openFRMonitor:`: shows the window, or closes it when shown and `toggle`.
  void openFRMonitor(bool toggle);
  void FRMonitorClosed();
  bool isFRMonitorDisplayed() const { return frMonitor_ && frMonitor_->isWindowDisplayed(); }
  void showLogFile();

 private:
  void createMenu();
  void refreshItem();
  bool passToMonitor(const frprotocol::FRStatusRecord& body);

  platform::ui::Application& application_;
  MenuIconActions& actions_;
  QUMAutoUpdateController& autoUpdateController_;
  MonitorFactory makeMonitor_;
  MenuIconModel model_;
  std::shared_ptr<platform::ui::Menu> menu_;
  platform::ui::MenuItem* statusMenuItem_ = nullptr;
  platform::ui::MenuItem* frmMenuItem_ = nullptr;
  std::unique_ptr<platform::ui::StatusItem> statusItem_;
  std::unique_ptr<FRMonitorWindow> frMonitor_;
};

}  // namespace uiserver
