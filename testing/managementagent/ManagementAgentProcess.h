#pragma once

#include <string>

#include "testing/standin/StandInProcess.h"

namespace managementagent {

// The remote-management agent's stand-in as a child process of a test.
class ManagementAgentProcess : public testkit::StandInProcess {
 public:
  ManagementAgentProcess();
  // Sends the command and waits for its reply line; false for another reply.
  bool run(const std::string& command, const std::string& reply);
};

}  // namespace managementagent
