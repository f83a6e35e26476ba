#pragma once

// The quarantine-service stand-in as a child process of a test.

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
  // The next call it recorded (nothing after a generous wait).
  std::optional<Call> nextCall();
  // Changes how later calls are answered ("now", "never", "drop", "late=2").
  bool setReply(const std::string& mode);

 private:
  bool started_ = false;
};

}  // namespace qmservice
