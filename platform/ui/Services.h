#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/text/AttributedText.h"
#include "platform/ui/Controls.h"
#include "platform/ui/Geometry.h"

// What the windowing layer asks of its host, injected so that tests drive
// the model without a display: the keyboard's modifier state, text
// measurement, the screens and whether the user's session is in front.
namespace platform::ui {

// Modifier bits as the desktop's events carry them; Alt is Option.
inline constexpr unsigned kShiftKeyMask = 1u << 17;
inline constexpr unsigned kControlKeyMask = 1u << 18;
inline constexpr unsigned kAlternateKeyMask = 1u << 19;
inline constexpr unsigned kCommandKeyMask = 1u << 20;

class ModifierSource {
 public:
  virtual ~ModifierSource() = default;
  // The modifiers held now (read when asked, as a menu opening asks).
  virtual unsigned modifierFlags() const = 0;
};

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // The height a text field of this width needs to show the whole text.
  virtual double heightForWidth(const text::AttributedText& text, const Font& font, double width) const = 0;
};

class ScreenSource {
 public:
  virtual ~ScreenSource() = default;
  // The frames of the screens, the main one first (never empty).
  virtual std::vector<Rect> screenFrames() const = 0;
};

class SessionActivity {
 public:
  virtual ~SessionActivity() = default;
  // Called on the main loop each time the user's session becomes active
  // (the user switched back to it). One listener; a new one replaces it.
  virtual void setBecameActiveHandler(std::function<void()> handler) = 0;
};

}  // namespace platform::ui
