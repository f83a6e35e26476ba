#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/system/Spawn.h"

namespace xdisplaytest {

// A headless X display for the desktop programs' smoke tests: Xvfb on a
// display number it picks itself (-displayfd), with trayer docked at the top
// as the system tray. Both end with the object.
class XDisplay {
 public:
  // Whether Xvfb and trayer are installed.
  static bool available();
  // Starts both; nothing (and why in *reason) when either fails.
  static std::unique_ptr<XDisplay> start(std::string* reason);

  // The DISPLAY value, ":N".
  const std::string& display() const { return display_; }
  // The environment of a Qt program on this display: DISPLAY, the xcb
  // platform and, under AddressSanitizer, no strict string checks: xcb's
  // keyboard library hands strndup a keymap name without a NUL, as strndup
  // allows, which those checks count as an overflow.
  std::map<std::string, std::string> programEnvironment() const;

 private:
  XDisplay() = default;
  std::optional<platform::ChildProcess> server_;
  std::optional<platform::ChildProcess> tray_;
  std::string display_;
};

}  // namespace xdisplaytest
