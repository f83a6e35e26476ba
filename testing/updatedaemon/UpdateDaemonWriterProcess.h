#pragma once

#include <optional>
#include <string>

#include "testing/standin/StandInProcess.h"

namespace updatedaemon {

// The update daemon's file writer as a child process of a test.
class UpdateDaemonWriterProcess : public testkit::StandInProcess {
 public:
  UpdateDaemonWriterProcess();
  // Runs one command and answers the text after its reply's first word
  // ("wrote X" → "X"); nothing when it failed.
  std::optional<std::string> run(const std::string& command, const std::string& reply);
};

}  // namespace updatedaemon
