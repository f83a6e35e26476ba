/*
 * Turns each call into a one-line text command to the child process and reads its printed answer
 * back as the result.
 */
#include "testing/heartbeatdaemon/HeartbeatDaemonProcess.h"

#include <chrono>

namespace heartbeatdaemon {

HeartbeatDaemonProcess::HeartbeatDaemonProcess(bool withC3Service)
    : testkit::StandInProcess(QUARIX_HEARTBEAT_DAEMON_PATH,
                              withC3Service ? std::vector<std::string>{"--c3-service"} : std::vector<std::string>{}) {}

std::optional<std::vector<long>> HeartbeatDaemonProcess::count(long n) {
  send("count " + std::to_string(n));
  std::vector<long> resets;
  const std::string done = "counted " + std::to_string(n);
  // The limit applies to each line, not the whole count; "reset 2" then "counted 3" gives {2}.
  while (auto line = nextLine(std::chrono::seconds(120))) {
    if (*line == done) return resets;
    if (line->rfind("reset ", 0) == 0) resets.push_back(std::stol(line->substr(6)));
  }
  return std::nullopt;
}

// The text must hold no line break, as the child reads one command per line.
bool HeartbeatDaemonProcess::storeLastRequest(const std::string& text) {
  return request("lastrequest " + text) == "stored";
}

bool HeartbeatDaemonProcess::storeHealth(const std::string& json) {
  return request("health " + json) == "stored";
}

}  // namespace heartbeatdaemon
