#pragma once

// The executable-information service's stand-in as a child process of a test.

#include <string>

#include "testing/standin/StandInProcess.h"

namespace execinfo {

class ExecInfoProcess : public testkit::StandInProcess {
 public:
  ExecInfoProcess();
  bool started() const { return started_; }
  // Waits for the next answer it gave and returns its JSON text ("" when none came).
  std::string nextAnswer();

 private:
  bool started_ = false;
};

}  // namespace execinfo
