#pragma once

#include <optional>
#include <string>

#include "platform/text/AttributedText.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

// What the three alert windows of the tray share: the alert image, the
// message with the administrator's text under it, the height fitted to the
// message with the bottom-left corner kept, and the floating display.
// Main thread only.
namespace uiserver {

// Names of the controls in every alert window.
inline constexpr const char* kAlertIcon = "icon";
inline constexpr const char* kAlertMessageTitle = "messageTitle";
inline constexpr const char* kAlertMessageBody = "messageBody";
inline constexpr const char* kAlertCloseButton = "closeButton";

class AlertWindow {
 public:
  // Makes the window (hidden) with its icon, title, message and close button.
  AlertWindow(platform::ui::Application& application, std::string name);

  platform::ui::Window& window() { return window_; }
  const platform::ui::Window& window() const { return window_; }
  platform::ui::Label& messageTitle() { return *title_; }
  platform::ui::Label& messageBody() { return *body_; }
  platform::ui::Button& closeButton() { return *close_; }
  double windowOrigHeight() const { return windowOrigHeight_; }
  double textFieldOrigHeight() const { return textFieldOrigHeight_; }

  // The body, then, for a custom text (even an empty one), a blank line and
  // that text with its first anchor element as a link; all in the small
  // system font.
  static platform::text::AttributedText appendMessage(const std::string& body,
                                                      const std::optional<std::string>& custom);
  // Shows the title and the message, then fits the height.
  void setTexts(const std::string& title, const platform::text::AttributedText& message);
  // The window keeps its origin and width; its height grows or shrinks by
  // what the message needs beyond the field's height as loaded.
  void resizeWindow();
  // Visible, floating, in front (whether or not the program is active).
  void show();
  void close() { window_.close(); }

  // "warning-virus" at 64 x 64 with the application icon in the lower right
  // quadrant; nothing when the picture is missing.
  static std::optional<platform::ui::Image> alertImage(const platform::ui::ImageLibrary& images);

 private:
  platform::ui::Application& application_;
  platform::ui::Window window_;
  platform::ui::ImageView* icon_;
  platform::ui::Label* title_;
  platform::ui::Label* body_;
  platform::ui::Button* close_;
  double windowOrigHeight_;
  double textFieldOrigHeight_;
};

// A link run over a range of a text (no markup involved).
void addLink(platform::text::AttributedText& text, platform::text::Range range, const std::string& address);

}  // namespace uiserver
