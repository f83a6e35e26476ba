#pragma once

#include <functional>
#include <string>

#include "platform/ui/Workspace.h"
#include "platform/value/Value.h"
#include "uiserver/alerts/AlertLog.h"

// Brings the product's main application forward and tells it which window
// to show: the menu's scan, preferences and quarantine entries and the
// alerts' quarantine buttons end here. Main thread only.
namespace uiserver {

inline constexpr const char* kQMEQuarixVidaVavazBundleIdentifier = "com.quarix.deskguard.Quarix-Anti-Virus";
inline constexpr const char* kQMEQuarixVidaVavazActivateNotification = "com.quarix.deskguard.activate";
inline constexpr const char* kQMEQuarixVidaVavazActivationArgument = "ActivationArgument";
inline constexpr const char* kQMEQuarixVidaVavazOpenScanWindow = "openScanWindow";
inline constexpr const char* kQMEQuarixVidaVavazOpenPreferencesWindow = "openPreferencesWindow";
inline constexpr const char* kQMEQuarixVidaVavazOpenQuarantineWindow = "openQuarantineWindow";
inline constexpr const char* kQMEQuarixVidaVavazStartDefaultScan = "startDefaultScan";

// The main application's executable: install setting "uiserver"/"MainApplication",
// by default the program inside the application bundle of the applications folder.
std::string mainApplicationPath();

class QMEQuarixVidaVavaz {
 public:
  // Posts a distributed notification (name, userInfo).
  using Poster = std::function<void(const std::string& name, const platform::Value& userInfo)>;
  QMEQuarixVidaVavaz(platform::ui::Workspace& workspace, std::string applicationPath, Poster post,
                     AlertLog log = diagnosticsAlertLog());

  // A running main application is asked to come forward, else started with
  // the argument; then (unless the start failed) the notification is posted.
  void launchWithArgument(const std::string& argument);

 private:
  platform::ui::Workspace& workspace_;
  std::string applicationPath_;
  Poster post_;
  AlertLog log_;
};

// Through the distributed centre, delivered at once.
QMEQuarixVidaVavaz::Poster distributedPoster();

}  // namespace uiserver
