/*
 * Makes sure the main application is running and in front, then announces the wanted window by
 * notification. The argument travels twice on a fresh start, once on the command line and once in
 * the notification, while a running application gets just the notification. The workspace is held
 * by reference and must outlive the launcher.
 */
#include "uiserver/launcher/QMEQuarixVidaVavaz.h"

#include "platform/core/SystemPath.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/settings/InstallSettings.h"

namespace uiserver {

std::string mainApplicationPath() {
  return platform::installSetting(
      "uiserver", "MainApplication",
      platform::systemPath("/Applications/Quarix Anti-Virus.app/Contents/MacOS/Quarix Anti-Virus"));
}

QMEQuarixVidaVavaz::QMEQuarixVidaVavaz(platform::ui::Workspace& workspace, std::string applicationPath, Poster post,
                                       AlertLog log)
    : workspace_(workspace), applicationPath_(std::move(applicationPath)), post_(std::move(post)), log_(std::move(log)) {}

void QMEQuarixVidaVavaz::launchWithArgument(const std::string& argument) {
  if (const auto running = workspace_.runningApplication(applicationPath_)) {
    // The desktop cannot tell whether another program is active: it is
    // always asked to come forward, which is harmless when it is.
    workspace_.activateApplication(*running);
  } else if (!workspace_.launchApplication(applicationPath_, {argument})) {
    log_(kUiServerLogTag, "Quarix Anti-Virus could not be launched; error: " + applicationPath_ + " cannot be started");
    return;
  }
  // Reached after an activation or a successful start, and logged even when no poster was given.
  log_(kUiServerLogTag, "Post notification for Quarix Anti-Virus with argument " + argument);
  // Calling an empty `std::function` would throw, so a launcher without a poster skips this step.
  if (post_) post_(kQMEQuarixVidaVavazActivateNotification,
                   platform::Value(platform::Dictionary{{kQMEQuarixVidaVavazActivationArgument, platform::Value(argument)}}));
}

QMEQuarixVidaVavaz::Poster distributedPoster() {
  return [](const std::string& name, const platform::Value& userInfo) {
    platform::DistributedNotificationCenter::shared().post(name, {}, userInfo);
  };
}

}  // namespace uiserver
