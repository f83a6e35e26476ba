#pragma once

#include <optional>
#include <string>
#include <vector>

#include "testing/standin/StandInProcess.h"

namespace heartbeatdaemon {

// The outside heartbeat daemon's stand-in as a child process of a test.
class HeartbeatDaemonProcess : public testkit::StandInProcess {
 public:
  // Started once it is ready; `withC3Service` also publishes the
  // command-and-control event details service.
  explicit HeartbeatDaemonProcess(bool withC3Service = false);
  // Stores the counts 1..n; the counts that read back 0 right after they
  // were stored; nothing when the stand-in did not finish.
  std::optional<std::vector<long>> count(long n);
  bool storeLastRequest(const std::string& text);
  bool storeHealth(const std::string& json);
  // The command-and-control tickets it answers, and their notification.
  bool keepC3Events(const std::string& ticket, const std::string& eventsJson) {
    return request("c3events " + ticket + " " + eventsJson) == "kept";
  }
  bool expireC3Ticket(const std::string& ticket) { return request("c3expire " + ticket) == "expired"; }
  bool postC3Ticket(const std::string& ticket) { return request("c3ticket " + ticket) == "posted"; }
};

}  // namespace heartbeatdaemon
