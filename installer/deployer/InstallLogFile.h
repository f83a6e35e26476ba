#pragma once

#include <string>

#include "platform/codec/UniqueFd.h"

namespace installer {

// The installation log the wizards' texts send the user to
// (systemPath("/var/log/install.log")): one line per step, appended, each
// with its time and the deployer's pid. Lines also go to the installer's
// own log. Opened without following links; a log that cannot be opened
// costs only its lines.
class InstallLogFile {
 public:
  InstallLogFile();
  void line(const char* format, ...) __attribute__((format(printf, 2, 3)));

 private:
  platform::UniqueFd fd_;
};

}  // namespace installer
