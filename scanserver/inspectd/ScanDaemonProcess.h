#pragma once

#include <string>

#include "testing/standin/StandInProcess.h"

namespace inspectdtest {

// The scan daemon as a child process of a test, in the test's system root
// and environment, through the orphan guard (so it ends with the test).
class ScanDaemonProcess : public testkit::StandInProcess {
 public:
  ScanDaemonProcess();
  ~ScanDaemonProcess();
  // SIGTERM, then whether it exited with status 0.
  bool stop();
  static std::string path();
};

}  // namespace inspectdtest
