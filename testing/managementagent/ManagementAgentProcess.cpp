#include "testing/managementagent/ManagementAgentProcess.h"

namespace managementagent {

ManagementAgentProcess::ManagementAgentProcess()
    : testkit::StandInProcess(QUARIX_MANAGEMENT_AGENT_PATH, {}) {}

bool ManagementAgentProcess::run(const std::string& command, const std::string& reply) {
  send(command);
  auto line = nextLine();
  return line && *line == reply;
}

}  // namespace managementagent
