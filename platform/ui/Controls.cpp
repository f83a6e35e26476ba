#include "platform/ui/Controls.h"

#include "platform/ui/Window.h"

namespace platform::ui {

Control::Control(Window& window, std::string name, Rect frame)
    : window_(window), name_(std::move(name)), frame_(frame) {}

void Control::changed() { window_.controlChanged(); }

void Control::setFrame(const Rect& frame) {
  frame_ = frame;
  changed();
}

void Control::setHidden(bool hidden) {
  hidden_ = hidden;
  changed();
}

void Control::setEnabled(bool enabled) {
  enabled_ = enabled;
  changed();
}

void Label::setStringValue(std::string text) {
  text_ = text::AttributedText(std::move(text));
  attributed_ = false;
  changed();
}

void Label::setAttributedStringValue(text::AttributedText text) {
  text_ = std::move(text);
  attributed_ = true;
  changed();
}

void Label::setFont(const Font& font) {
  font_ = font;
  changed();
}

void Label::setAllowsEditingTextAttributes(bool allow) {
  allowsLinks_ = allow;
  changed();
}

void Button::setTitle(std::string title) {
  title_ = std::move(title);
  changed();
}

void Button::setAction(std::function<void()> action) { action_ = std::move(action); }

void Button::click() {
  if (isHidden() || !isEnabled() || !action_) return;
  // Kept for the call: the action may replace the button's action.
  auto action = action_;
  action();
}

void ProgressBar::setIndeterminate(bool indeterminate) {
  indeterminate_ = indeterminate;
  changed();
}

void ProgressBar::startAnimation() {
  animating_ = true;
  changed();
}

void ProgressBar::stopAnimation() {
  animating_ = false;
  changed();
}

void ProgressBar::setMinValue(double v) {
  min_ = v;
  changed();
}

void ProgressBar::setMaxValue(double v) {
  max_ = v;
  changed();
}

void ProgressBar::setDoubleValue(double v) {
  value_ = v;
  changed();
}

void ImageView::setImage(std::optional<Image> image) {
  image_ = std::move(image);
  changed();
}

}  // namespace platform::ui
