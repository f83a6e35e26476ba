#pragma once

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

 private:
  XDisplay() = default;
  std::optional<platform::ChildProcess> server_;
  std::optional<platform::ChildProcess> tray_;
  std::string display_;
};

}  // namespace xdisplaytest
