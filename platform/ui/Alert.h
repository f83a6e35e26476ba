#pragma once

#include <functional>
#include <string>
#include <vector>

// A modal alert or a sheet: a message, an informative text and buttons, the
// first the default. It waits for an answer, which a user's click (through
// the toolkit's peer) or a test gives with `respond`.
namespace platform::ui {

// Return codes of the button answered, as the alert functions give them:
// the classic sheet's default, alternate and other buttons, and the
// positional codes of an alert built with buttons in order.
inline constexpr int kAlertDefaultReturn = 1;
inline constexpr int kAlertAlternateReturn = 0;
inline constexpr int kAlertOtherReturn = -1;
inline constexpr int kAlertFirstButtonReturn = 1000;

enum class AlertStyle { Warning, Informational, Critical };

class Alert {
 public:
  std::string messageText;
  std::string informativeText;
  AlertStyle style = AlertStyle::Warning;
  // Button titles in order; the return code of each is given beside it.
  struct ButtonSpec {
    std::string title;
    int returnCode = kAlertFirstButtonReturn;
  };
  std::vector<ButtonSpec> buttons;

  // An alert with positional buttons (first = 1000, second = 1001, ...).
  static Alert withButtons(std::string message, std::string informative, std::vector<std::string> titles);
  // A classic sheet: default, alternate and other buttons (empty: absent).
  static Alert classic(std::string message, std::string informative, std::string defaultButton,
                       std::string alternateButton = {}, std::string otherButton = {});
};

}  // namespace platform::ui
