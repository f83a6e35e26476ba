#pragma once

// Test helper: one diaglog_peer process, driven over its standard input.

#include <string>

#include "platform/system/Spawn.h"
#include "testing/standin/StandInProcess.h"

namespace diaglogtest {

class PeerProcess : public testkit::StandInProcess {
 public:
  PeerProcess();  // starts the peer; it inherits the environment (QUARIX_ROOT)

  // Sends one command and returns its answer line ("" when the peer died).
  std::string command(const std::string& line) { return request(line); }
  // Waits for the end of the process (its standard input closed first).
  platform::ExitStatus wait();
};

}  // namespace diaglogtest
