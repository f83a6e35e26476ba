#pragma once

#include <QImage>
#include <QRect>
#include <functional>
#include <memory>

#include "platform/ui/Application.h"
#include "platform/ui/WizardServices.h"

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

// The application's beep: the desktop has no named sounds.
class QtSound : public SoundPlayer {
 public:
  void play(std::string_view name) override;
};

// Qt's own names of languages, in their own language.
class QtLocaleNames : public LocaleNames {
 public:
  std::optional<std::string> displayName(std::string_view identifier) const override;
};

class QtBackend;

// A file dialog, window-modal on the model window's widget.
class QtSavePanel : public SavePanel {
 public:
  explicit QtSavePanel(QtBackend& backend) : backend_(backend) {}
  void beginSheet(Window& window, std::string suggestedName,
                  std::function<void(std::optional<std::string>)> completion) override;

 private:
  QtBackend& backend_;
};

}  // namespace platform::ui::qt
