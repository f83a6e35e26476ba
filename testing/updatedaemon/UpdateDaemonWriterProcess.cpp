/*
 * Exchanges one command line for one reply line with the writer program, run as a child process.
 */
#include "testing/updatedaemon/UpdateDaemonWriterProcess.h"

namespace updatedaemon {

UpdateDaemonWriterProcess::UpdateDaemonWriterProcess()
    : testkit::StandInProcess(QUARIX_UPDATE_DAEMON_WRITER_PATH, {}) {}

std::optional<std::string> UpdateDaemonWriterProcess::run(const std::string& command,
                                                          const std::string& reply) {
  send(command);
  auto line = nextLine();
  if (!line || line->rfind(reply, 0) != 0) return std::nullopt;
  // Skips the prefix and one separator; a bare prefix gives an empty string, not nullopt.
  return line->size() > reply.size() ? line->substr(reply.size() + 1) : "";
}

}  // namespace updatedaemon
