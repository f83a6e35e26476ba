#pragma once

#include <chrono>
#include <string>

#include "testing/standin/StandInProcess.h"

namespace devicecontrol {

// The outside device-control daemon's stand-in as a child process of a test.
// Its answers are awaited by their text, so redemption lines printed
// meanwhile do not get in the way.
class DeviceControlProcess : public testkit::StandInProcess {
 public:
  // Started once it serves.
  DeviceControlProcess();
  bool store(const std::string& ticket, const std::string& eventsJson) {
    return answered("store " + ticket + " " + eventsJson, "stored");
  }
  bool post(const std::string& ticket) { return answered("post " + ticket, "posted"); }
  bool late(double seconds) { return answered("late " + std::to_string(seconds), "late"); }
  // Reads its output for up to `timeout`: true once the ticket was asked for.
  // Short, so a test's run loop keeps turning between the reads.
  bool redeemedWithin(const std::string& ticket, std::chrono::milliseconds timeout) {
    while (auto line = nextLine(timeout))
      if (*line == "redeem " + ticket) return true;
    return false;
  }

 private:
  bool answered(const std::string& command, const std::string& answer) {
    send(command);
    return waitFor(answer);
  }
};

}  // namespace devicecontrol
