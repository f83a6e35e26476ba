/*
 * Starts the peer process and waits for its end, turning a failed start or a wait beyond two
 * minutes into an exception.
 */
#include "foundation/diaglog/PeerProcess.h"

#include <stdexcept>

namespace diaglogtest {

PeerProcess::PeerProcess() : StandInProcess(DIAGLOG_PEER, {}, true) {
  if (pid() < 0) throw std::runtime_error("diaglog_peer could not be started");
}

platform::ExitStatus PeerProcess::wait() {
  auto status = waitForExit(std::chrono::minutes(2));
  if (!status) throw std::runtime_error("diaglog_peer did not end");
  return *status;
}

}  // namespace diaglogtest
