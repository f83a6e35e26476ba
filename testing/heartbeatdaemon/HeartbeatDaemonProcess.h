#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testing/standin/StandInProcess.h"

namespace heartbeatdaemon {

// The outside heartbeat daemon's stand-in as a child process of a test.
class HeartbeatDaemonProcess : public testkit::StandInProcess {
 public:
  // Started once it is ready.
  HeartbeatDaemonProcess();
  // Stores the counts 1..n; the counts that read back 0 right after they
  // were stored; nothing when the stand-in did not finish.
  std::optional<std::vector<long>> count(long n);
  bool storeLastRequest(const std::string& text);
  bool storeHealth(const std::string& json);
};

}  // namespace heartbeatdaemon
