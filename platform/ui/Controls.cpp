/*
 * Keeps the state of a window's controls and passes word of changes to that window. Setters store
 * the value first and then call changed(), so whoever answers the notice reads the new state;
 * setting an equal value still sends one. Replacing an action sends none. User input comes in
 * through click() and userSelect(), which check the hidden and enabled flags before they run an
 * action. Two helpers turn a font into attribute text and back.
 */
#include "platform/ui/Controls.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ui/Window.h"

namespace platform::ui {

std::string fontAttributeValue(const Font& font) {
  char size[32];
  // %g drops trailing zeros, so 13.0 is written "13" and 10.5 stays "10.5"; it keeps six
  // significant digits.
  std::snprintf(size, sizeof size, "%g", font.pointSize);
  return std::string(font.bold ? "System-Bold " : "System ") + size;
}

std::optional<Font> fontFromAttributeValue(std::string_view value) {
  Font font;
  // The prefixes cannot be mistaken for each other: "System " has a space where "System-Bold " has
  // a hyphen. The numbers removed are their lengths.
  if (value.rfind("System-Bold ", 0) == 0) {
    font.bold = true;
    value.remove_prefix(12);
  } else if (value.rfind("System ", 0) == 0) {
    value.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  char* end = nullptr;
  // strtod needs a terminated string, which a string_view does not promise.
  const std::string number(value);
  font.pointSize = std::strtod(number.c_str(), &end);
  // Refuses "System " (no number read) and "System 13pt" (text left over). The range test is
  // negated so that NaN, which strtod accepts, fails it too.
  if (end == number.c_str() || *end != '\0' || !(font.pointSize > 0 && font.pointSize < 1000)) return std::nullopt;
  return font;
}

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
  // Both setters fill the same text_; the flag tells which of them ran last.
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

void Box::setTitle(std::string title) {
  title_ = std::move(title);
  changed();
}

void Box::setAlphaValue(double alpha) {
  alpha_ = alpha;
  changed();
}

void PopUpButton::removeAllItems() {
  items_.clear();
  selected_ = -1;
  changed();
}

void PopUpButton::addItems(std::vector<std::string> titles) {
  for (auto& title : titles) items_.push_back(std::move(title));
  // Only an unselected list gets its first item selected; adding to a list with a selection keeps
  // it.
  if (selected_ < 0 && !items_.empty()) selected_ = 0;
  changed();
}

void PopUpButton::selectItem(int index) {
  // A bad index is ignored without a notice, so selected_ is either -1 or a valid position.
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
  selected_ = index;
  changed();
}

void PopUpButton::setAction(std::function<void()> action) { action_ = std::move(action); }

void PopUpButton::userSelect(int index) {
  // The range is checked here as well: selectItem() ignores a bad index silently, and the action
  // would then run for a choice that was not made.
  if (isHidden() || !isEnabled() || index < 0 || static_cast<size_t>(index) >= items_.size()) return;
  // Selected before the action runs, so the action reads the new index. Choosing the current item
  // again also runs it.
  selectItem(index);
  if (action_) action_();
}

void TextView::setTextStorage(text::AttributedText text) {
  text_ = std::move(text);
  changed();
}

void TextView::setTextContainerInset(Size inset) {
  inset_ = inset;
  changed();
}

void TextView::setEditable(bool editable) {
  editable_ = editable;
  changed();
}

void TextView::setDrawsBackground(bool draws) {
  drawsBackground_ = draws;
  changed();
}

}  // namespace platform::ui
