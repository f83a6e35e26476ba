#pragma once

// The quarantine-service stand-in as a child process of a test.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/value/Value.h"
#include "testing/standin/StandInProcess.h"

namespace qmservice {

struct Call {
  std::string selector;
  platform::Array arguments;
};

class QMServiceProcess : public testkit::StandInProcess {
 public:
  // `arguments`: "--reply", "never" and the like.
  explicit QMServiceProcess(std::vector<std::string> arguments = {});
  bool started() const { return started_; }
  // The next call it recorded (nothing after a generous wait, or after `wait`).
  std::optional<Call> nextCall(std::chrono::milliseconds wait = std::chrono::seconds(60));
  // Changes how later calls are answered ("now", "no", "never", "fail",
  // "drop", "late=2").
  bool setReply(const std::string& mode);

 private:
  bool started_ = false;
};

}  // namespace qmservice
