/*
 * Builds the two kinds of alert by pairing each button title with the return code that its answer
 * will report.
 */
#include "platform/ui/Alert.h"

namespace platform::ui {

// Codes follow position: three titles get 1000, 1001 and 1002.
Alert Alert::withButtons(std::string message, std::string informative, std::vector<std::string> titles) {
  Alert alert;
  alert.messageText = std::move(message);
  alert.informativeText = std::move(informative);
  int code = kAlertFirstButtonReturn;
  for (auto& title : titles) alert.buttons.push_back({std::move(title), code++});
  return alert;
}

// The default button is added even when its title is empty. Codes belong to the role and not the
// position, so leaving out the alternate button still gives the other one -1.
Alert Alert::classic(std::string message, std::string informative, std::string defaultButton,
                     std::string alternateButton, std::string otherButton) {
  Alert alert;
  alert.messageText = std::move(message);
  alert.informativeText = std::move(informative);
  alert.buttons.push_back({std::move(defaultButton), kAlertDefaultReturn});
  if (!alternateButton.empty()) alert.buttons.push_back({std::move(alternateButton), kAlertAlternateReturn});
  if (!otherButton.empty()) alert.buttons.push_back({std::move(otherButton), kAlertOtherReturn});
  return alert;
}

}  // namespace platform::ui
