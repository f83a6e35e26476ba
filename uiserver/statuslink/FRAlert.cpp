/*
 * Turns an update command's message into a classic alert on the given application, which the
 * returned function holds by reference and must not outlive.
 */
#include "uiserver/statuslink/FRAlert.h"

#include "platform/text/Localization.h"

namespace uiserver {

FRAlertPort applicationAlertPort(platform::ui::Application& application) {
  return [&application](const std::string& message) {
    using platform::text::localizedString;
    application.runAlert(platform::ui::Alert::classic(localizedString("Quarix AutoUpdate Error"), message,
                                                      localizedString("OK")),
                         [](int) {});
  };
}

}  // namespace uiserver
