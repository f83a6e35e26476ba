#pragma once

#include <string>
#include <vector>

#include "testing/standin/StandInProcess.h"

namespace servicemanager {

// The service-manager stand-in as a child process of a test.
class ServiceManagerProcess : public testkit::StandInProcess {
 public:
  explicit ServiceManagerProcess(std::vector<std::string> arguments = {});
};

}  // namespace servicemanager
