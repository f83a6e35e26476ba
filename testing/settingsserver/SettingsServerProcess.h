#pragma once

#include <string>
#include <vector>

#include "testing/standin/StandInProcess.h"

namespace settingsserver {

// The settings-server stand-in as a child process of a test.
class SettingsServerProcess : public testkit::StandInProcess {
 public:
  explicit SettingsServerProcess(std::vector<std::string> arguments = {});
};

}  // namespace settingsserver
