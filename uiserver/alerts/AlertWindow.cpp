/*
 * Builds the window the alerts share and refits it whenever its text changes. The constructor lays
 * out the controls and records the heights of the window and the message field; every later fit is
 * worked out from those two numbers. A message is composed first, as attributed text to which
 * links can be added, then handed to setTexts, which measures it through resizeWindow. Setting the
 * texts does not bring the window up: show is a separate call.
 */
#include "uiserver/alerts/AlertWindow.h"

#include "foundation/extensions/AttributedStringExtensions.h"
#include "platform/ui/Controls.h"

namespace uiserver {

using platform::text::AttributedText;
using platform::ui::makeRect;

namespace {

// The layout as loaded: icon at the left, title above the message, the
// buttons along the bottom.
constexpr double kWidth = 480;
constexpr double kHeight = 170;
// Vertical positions count from the bottom. The field runs from 50 to 130, where the title starts
// (170 - 40), and the close button ends at 40, below it.
constexpr double kFieldHeight = 80;

}  // namespace

// The two recorded heights are read from window_ and body_, so the header must keep declaring them
// after those members.
AlertWindow::AlertWindow(platform::ui::Application& application, std::string name)
    : application_(application),
      window_(application, std::move(name), makeRect(200, 400, kWidth, kHeight)),
      icon_(&window_.add<platform::ui::ImageView>(kAlertIcon, makeRect(20, kHeight - 84, 64, 64))),
      title_(&window_.add<platform::ui::Label>(kAlertMessageTitle, makeRect(100, kHeight - 40, 360, 20))),
      body_(&window_.add<platform::ui::Label>(kAlertMessageBody, makeRect(100, 50, 360, kFieldHeight))),
      close_(&window_.add<platform::ui::Button>(kAlertCloseButton, makeRect(370, 12, 96, 28))),
      windowOrigHeight_(window_.frame().size.height),
      textFieldOrigHeight_(body_->frame().size.height) {
  icon_->setImage(alertImage(application.images()));
  title_->setFont({platform::ui::kSystemFontSize, true});
  body_->setAllowsEditingTextAttributes(true);
}

AttributedText AlertWindow::appendMessage(const std::string& body, const std::optional<std::string>& custom) {
  AttributedText message(body);
  // Tests for presence, not for content: an empty custom text still adds the blank line.
  if (custom) {
    message.append("\n\n");
    message.append(foundation::NSAtributedStringExtensions::attributedStringWithHyperLink(*custom));
  }
  // Applied last and over the whole length, so that the appended text gets the font as well as the
  // body.
  message.addAttribute(platform::text::kFontAttribute,
                       platform::ui::fontAttributeValue({platform::ui::kSmallSystemFontSize, false}),
                       {0, message.length()});
  return message;
}

void AlertWindow::setTexts(const std::string& title, const AttributedText& message) {
  title_->setStringValue(title);
  body_->setFont({platform::ui::kSmallSystemFontSize, false});
  body_->setAttributedStringValue(message);
  // Has to follow the font and the message, since the measurement reads both from the label.
  resizeWindow();
}

void AlertWindow::resizeWindow() {
  const double needed = application_.measurer().heightForWidth(body_->attributedStringValue(), body_->font(),
                                                               body_->frame().size.width);
  auto frame = window_.frame();
  // Counted from the heights as loaded, not the current ones, so repeated calls do not add up. A
  // message needing 200 gives 170 + (200 - 80) = 290; one needing 40 gives 130.
  frame.size.height = windowOrigHeight_ + (needed - textFieldOrigHeight_);
  auto field = body_->frame();
  field.size.height = needed;
  body_->setFrame(field);
  window_.setFrame(frame, true);
}

void AlertWindow::show() {
  window_.setFloating(true);
  window_.orderFront();
}

std::optional<platform::ui::Image> AlertWindow::alertImage(const platform::ui::ImageLibrary& images) {
  auto warning = images.imageNamed("warning-virus");
  if (!warning) return std::nullopt;
  auto image = platform::ui::scaledImage(*warning, 64, 64);
  // Without the application icon the plain warning picture is returned. The rectangle's y of 0 is
  // the bottom edge, which makes this the lower right quadrant.
  if (auto icon = images.imageNamed("Quarix Anti-Virus"))
    platform::ui::drawSourceOver(image, *icon, makeRect(32, 0, 32, 32), 1.0);
  return image;
}

void addLink(AttributedText& text, platform::text::Range range, const std::string& address) {
  // Lets a caller pass on the result of a failed search: the text is then left without a link.
  if (range.location == platform::text::kNotFound || range.length == 0) return;
  text.addAttribute(platform::text::kLinkAttribute, address, range);
}

}  // namespace uiserver
