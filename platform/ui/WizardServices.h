#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// Host services the installer wizards ask for beyond windows and alerts:
// sounds, the save panel and the names of languages. Injected, so that the
// wizards' models run without a display; the Qt adapter has the real ones.
namespace platform::ui {

class Window;

class SoundPlayer {
 public:
  virtual ~SoundPlayer() = default;
  // Plays the named sound of the program's resources (the adapter beeps).
  virtual void play(std::string_view name) = 0;
};

class SavePanel {
 public:
  virtual ~SavePanel() = default;
  // A save panel as a sheet on the window; `completion` gets the chosen path,
  // or nothing when the user cancelled.
  virtual void beginSheet(Window& window, std::string suggestedName,
                          std::function<void(std::optional<std::string>)> completion) = 0;
};

class LocaleNames {
 public:
  virtual ~LocaleNames() = default;
  // The name of a locale identifier ("de", "pt_BR") in its own language, or
  // nothing when the identifier names no language the host knows.
  virtual std::optional<std::string> displayName(std::string_view identifier) const = 0;
};

}  // namespace platform::ui
