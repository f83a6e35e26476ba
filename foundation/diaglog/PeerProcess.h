#pragma once

// Test helper: one diaglog_peer process, driven over its standard input.

#include <sys/types.h>

#include <string>

namespace diaglog_test {

class PeerProcess {
 public:
  PeerProcess();   // starts the peer; it inherits the environment (QUARIX_ROOT)
  ~PeerProcess();  // kills the peer if it still runs
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Sends one command and returns its answer line ("" when the peer died).
  std::string command(const std::string& line);
  void sendSignal(int sig);
  // Waits for the end of the process and returns its wait status.
  int wait();
  std::string standardError();  // what the peer wrote there so far (after wait)
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  int error_ = -1;
  std::string pending_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace diaglog_test
