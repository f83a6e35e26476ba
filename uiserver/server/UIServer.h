#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "foundation/vvf/QuarixVVF.h"
#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/ui/Application.h"
#include "platform/ui/UserPreferences.h"
#include "uiserver/alerts/AlertRouter.h"
#include "uiserver/itemscan/FinderItemScanService.h"
#include "uiserver/itemscan/FinderItemScans.h"
#include "uiserver/itemscan/QMEServiceManagerClient.h"
#include "uiserver/launcher/QMEQuarixVidaVavaz.h"
#include "uiserver/menu/HandleMenuIcon.h"
#include "uiserver/menu/MenuIconNotifications.h"
#include "uiserver/server/OnAccessStatusMonitor.h"
#include "uiserver/statuslink/FRStatusHandOver.h"
#include "uiserver/statuslink/FRStatusThread.h"

// The user-interface server: sets the tray's parts up in their fixed order
// (alerts, the item, the status watch, device control, the management
// settings, the services entry, the command-and-control and on-access
// services) and connects them. Main thread only, except where the services
// call back on their own threads, which move their work to the loop.
namespace uiserver {

inline constexpr const char* kGuiSender = "com.quarix.component.gui";
inline constexpr const char* kLastLoggedInUserKey = "QMEHelmLastLoggedInUser";

class UIServer : public MenuIconActions, public QAVGlobalSettingsClientDelegate {
 public:
  struct Setup {
    platform::ui::Application& application;
    platform::ui::UserPreferences& preferences;
    // The main application's executable (install setting by default).
    std::string mainApplication = mainApplicationPath();
    // The XPC broker's client; its timers on the loop's clock.
    std::shared_ptr<foundation::QMEXPCClientHelper> xpc;
    AlertLog log = diagnosticsAlertLog();
  };
  explicit UIServer(Setup setup);
  ~UIServer() override;
  UIServer(const UIServer&) = delete;
  UIServer& operator=(const UIServer&) = delete;

  // Start-up, in order; false when the services entry's name is held by
  // another tray of this user (the rest still runs).
  bool backgroundServiceDidFinishLaunching();
  // A session manager's quit: the update restart's preferences are reset.
  void applicationWillTerminate();
  // Stops the status watch and the services (before the loop ends).
  void stop();

  // MenuIconActions.
  void scanLocalDrives() override;
  void displayApplicationPreferences() override;
  void displayQuarantineManager() override;
  void displayScanWindow() override;
  void displayAboutPanel() override;
  std::string logFilePath() override;
  void diagnostics(const std::string& line) override;

  void globalSettingsServerDidRestart(QAVGlobalSettingsClient& client) override;
  void userSwitchHandler();
  // The services entry's file names.
  void scanFiles(const std::vector<std::string>& paths);

  HandleMenuIcon& menuIcon() { return *menuIcon_; }
  AlertRouter& alerts() { return *router_; }
  FinderItemScans& itemScans() { return *itemScans_; }
  OnAccessStatusMonitor& onAccessStatus() { return *onAccess_; }

 private:
  void connectOnAccessStatus();
  void observeMenuNotifications();
  void syncStatusItem();

  platform::ui::Application& application_;
  platform::ui::UserPreferences& preferences_;
  AlertLog log_;
  std::shared_ptr<foundation::QMEXPCClientHelper> xpc_;
  foundation::QuarixVVF vvf_;
  QMEQuarixVidaVavaz launcher_;
  std::unique_ptr<QAVGlobalSettingsClient> common_;
  std::unique_ptr<QAVGlobalSettingsClient> scans_;
  std::unique_ptr<QAVGlobalSettingsClient> helmConfig_;
  std::unique_ptr<AlertRouter> router_;
  std::unique_ptr<QUMAutoUpdateController> autoUpdateController_;
  std::unique_ptr<HandleMenuIcon> menuIcon_;
  std::unique_ptr<MenuIconNotifications> menuNotifications_;
  // Runs the item's notifications on the loop, then lets the status item follow the model.
  class MenuExecutor : public platform::Executor {
   public:
    explicit MenuExecutor(UIServer& server) : server_(server) {}
    void execute(std::function<void()> work) override;

   private:
    UIServer& server_;
  };
  MenuExecutor menuExecutor_{*this};
  std::vector<platform::ObserverToken> menuObservers_;
  std::unique_ptr<FRStatusHandOver> handOver_;
  std::unique_ptr<FRStatusThread> statusThread_;
  std::unique_ptr<QMEServiceManagerClient> serviceManager_;
  std::unique_ptr<FinderItemScans> itemScans_;
  std::unique_ptr<FinderItemScanService> services_;
  std::unique_ptr<OnAccessStatusMonitor> onAccess_;
  platform::ObserverToken onAccessObserver_;
  std::shared_ptr<UIServer*> self_ = std::make_shared<UIServer*>(this);
};

}  // namespace uiserver
