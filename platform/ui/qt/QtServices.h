#pragma once

#include <QImage>
#include <QRect>
#include <functional>
#include <memory>

#include "platform/ui/Application.h"

// The host services of the windowing layer, from Qt (and logind).
namespace platform::ui::qt {

// The model's frames (bottom-left origin) and Qt's (top-left) within a
// container of the given height.
QRect toQtRect(const Rect& frame, double containerHeight);
Rect fromQtRect(const QRect& rect, double containerHeight);
// The primary screen's height: the container of every window.
double primaryScreenHeight();

// A model image as a Qt image; a template in the palette's text colour.
QImage toQImage(const Image& image);

class QtModifiers : public ModifierSource {
 public:
  // Alt is Option; read from the keyboard when asked.
  unsigned modifierFlags() const override;
};

class QtTextMeasurer : public TextMeasurer {
 public:
  double heightForWidth(const text::AttributedText& text, const Font& font, double width) const override;
};

class QtScreens : public ScreenSource {
 public:
  std::vector<Rect> screenFrames() const override;
};

// logind's "Active" property of this process's session, over the system
// bus; without logind (or a session) nothing is ever reported.
class LogindSessionActivity : public SessionActivity {
 public:
  LogindSessionActivity();
  ~LogindSessionActivity() override;
  void setBecameActiveHandler(std::function<void()> handler) override;
  bool isWatching() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::ui::qt
