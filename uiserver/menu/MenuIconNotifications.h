#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/ui/UserPreferences.h"
#include "uiserver/menu/MenuIconModel.h"

// The tray item's start-up choice and the distributed notifications that
// show, hide or query it, open the monitor window and report scan progress.
// Showing, hiding and opening the window act only on a trusted poster (root
// or this user); a query and scan progress are open to everyone. Main
// thread only.
namespace uiserver {

inline constexpr const char* kMenuIconQuery = "com.quarix.ui.menuicon.query";
inline constexpr const char* kMenuIconShow = "com.quarix.ui.menuicon.show";
inline constexpr const char* kMenuIconHide = "com.quarix.ui.menuicon.hide";
inline constexpr const char* kMenuIconShown = "com.quarix.ui.menuicon.shown";
inline constexpr const char* kMenuIconHidden = "com.quarix.ui.menuicon.hidden";
inline constexpr const char* kAUWindowShow = "com.quarix.ui.auwindow.show";
inline constexpr const char* kScanProgress = "com.quarix.scan.progress";

class MenuIconNotifications {
 public:
  struct Actions {
    // Posts a notification with no object and no userInfo.
    std::function<void(const std::string& name)> post;
    // `openFRMonitor:` with its toggle flag.
    std::function<void(bool toggle)> openFRMonitor;
  };
  MenuIconNotifications(MenuIconModel& model, platform::ui::UserPreferences& preferences, Actions actions);

  // The start-up step: the item shown or not by `displayMenuIcon`, the monitor
  // window reopened after an update restart.
  void start();
  // Observes the five notifications on `center`, called through `executor`.
  std::vector<platform::ObserverToken> observe(platform::DistributedNotificationCenter& center,
                                               platform::Executor* executor);

  void queryIcon(const platform::Notification& notification);
  void showIcon(const platform::Notification& notification);
  void hideIcon(const platform::Notification& notification);
  void showAUWindow(const platform::Notification& notification);
  void progress(const platform::Notification& notification);

 private:
  void post(const char* name);

  MenuIconModel& model_;
  platform::ui::UserPreferences& preferences_;
  Actions actions_;
};

}  // namespace uiserver
