#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/AttributedText.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

// The controls of a window: state that tests read and actions they call.
// Every control belongs to one window, which tells its peer of any change.
namespace platform::ui {

class Window;

// Point sizes of the system font the code asks for.
inline constexpr double kSystemFontSize = 13.0;
inline constexpr double kSmallSystemFontSize = 11.0;

struct Font {
  double pointSize = kSystemFontSize;
  bool bold = false;
  bool operator==(const Font&) const = default;
};

// A font as the value of an attributed text's font attribute:
// "System 13", "System-Bold 10".
std::string fontAttributeValue(const Font& font);
std::optional<Font> fontFromAttributeValue(std::string_view value);

class Control {
 public:
  Control(Window& window, std::string name, Rect frame);
  virtual ~Control() = default;
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  const std::string& name() const { return name_; }
  const Rect& frame() const { return frame_; }
  void setFrame(const Rect& frame);
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled);
  Window& window() const { return window_; }

 protected:
  void changed();

 private:
  Window& window_;
  std::string name_;
  Rect frame_;
  bool hidden_ = false;
  bool enabled_ = true;
};

// A text field that shows text: plain (shown as written, never as markup) or
// attributed (fonts and links by range).
class Label : public Control {
 public:
  using Control::Control;

  void setStringValue(std::string text);
  void setAttributedStringValue(text::AttributedText text);
  // The text, whichever way it was set.
  const std::string& stringValue() const { return text_.string(); }
  const text::AttributedText& attributedStringValue() const { return text_; }
  bool isAttributed() const { return attributed_; }
  const Font& font() const { return font_; }
  void setFont(const Font& font);
  // Whether a link run may be followed (clicked).
  bool allowsEditingTextAttributes() const { return allowsLinks_; }
  void setAllowsEditingTextAttributes(bool allow);

 private:
  text::AttributedText text_;
  bool attributed_ = false;
  Font font_;
  bool allowsLinks_ = false;
};

class Button : public Control {
 public:
  using Control::Control;

  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  void setAction(std::function<void()> action);
  // What a user's click does: the action, when the button is shown and enabled.
  void click();

 private:
  std::string title_;
  std::function<void()> action_;
};

class ProgressBar : public Control {
 public:
  using Control::Control;

  bool isIndeterminate() const { return indeterminate_; }
  void setIndeterminate(bool indeterminate);
  bool isAnimating() const { return animating_; }
  void startAnimation();
  void stopAnimation();
  double minValue() const { return min_; }
  double maxValue() const { return max_; }
  double doubleValue() const { return value_; }
  void setMinValue(double v);
  void setMaxValue(double v);
  void setDoubleValue(double v);

 private:
  bool indeterminate_ = false;
  bool animating_ = false;
  double min_ = 0;
  double max_ = 1;
  double value_ = 0;
};

class ImageView : public Control {
 public:
  using Control::Control;
  const std::optional<Image>& image() const { return image_; }
  void setImage(std::optional<Image> image);

 private:
  std::optional<Image> image_;
};

// A titled box that frames a group of controls; dimmed boxes (alpha below 1)
// mark the steps of a wizard that are not current.
class Box : public Control {
 public:
  using Control::Control;
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  double alphaValue() const { return alpha_; }
  void setAlphaValue(double alpha);

 private:
  std::string title_;
  double alpha_ = 1.0;
};

// A view that only draws a frame: a black 2-point line along its bounds.
class BoxView : public Control {
 public:
  using Control::Control;
  static constexpr double kLineWidth = 2.0;
};

// A pop-up button: titles in order, one selected (-1 when empty).
class PopUpButton : public Control {
 public:
  using Control::Control;
  const std::vector<std::string>& itemTitles() const { return items_; }
  void removeAllItems();
  void addItems(std::vector<std::string> titles);
  int indexOfSelectedItem() const { return selected_; }
  void selectItem(int index);
  void setAction(std::function<void()> action);
  // What a user's choice does: selects the item, then runs the action.
  void userSelect(int index);

 private:
  std::vector<std::string> items_;
  int selected_ = -1;
  std::function<void()> action_;
};

// A scrolling text view: attributed text, a container inset, whether it may
// be edited and whether it draws its background. Centred text carries the
// paragraph style attribute "center".
class TextView : public Control {
 public:
  using Control::Control;
  const text::AttributedText& textStorage() const { return text_; }
  void setTextStorage(text::AttributedText text);
  const std::string& string() const { return text_.string(); }
  Size textContainerInset() const { return inset_; }
  void setTextContainerInset(Size inset);
  bool isEditable() const { return editable_; }
  void setEditable(bool editable);
  bool drawsBackground() const { return drawsBackground_; }
  void setDrawsBackground(bool draws);

 private:
  text::AttributedText text_;
  Size inset_;
  bool editable_ = true;
  bool drawsBackground_ = true;
};

}  // namespace platform::ui
