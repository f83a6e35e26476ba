#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testing/standin/StandInProcess.h"

namespace cleand {

// The clean daemon's stand-in as a child process of a test, in the test's
// system root (see main.cpp for its commands and lines).
class CleanDaemonProcess : public testkit::StandInProcess {
 public:
  CleanDaemonProcess();

  // Sends a command and waits for its "ok".
  bool tell(const std::string& command);
  // Reads lines until one begins with `prefix` and answers it (nothing when
  // output ends first). Every line read is kept in `seen()`.
  std::optional<std::string> waitForPrefix(const std::string& prefix);
  // Waits for request n and answers what follows its number ("clean <json>",
  // "move <path> <folder>", "delete <path>").
  std::optional<std::string> waitForRequest(std::uint64_t number);
  // Reads what it printed within the time (so its output never fills up
  // while a test waits for something else); true when a line came.
  bool drain(std::chrono::milliseconds timeout);
  // The requests seen so far ("request <n> ..." lines, without "request ").
  std::vector<std::string> requests() const;
  const std::vector<std::string>& seen() const { return seen_; }

 private:
  std::vector<std::string> seen_;
};

}  // namespace cleand
