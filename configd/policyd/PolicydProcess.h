#pragma once

#include <chrono>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "testing/standin/StandInProcess.h"

namespace policydtest {

// Counts the daemon's did-start notifications; observing before the daemon
// is started, so none is missed.
class PolicydStartWatch {
 public:
  PolicydStartWatch();
  // Waits (generously) until `count` notifications have arrived.
  bool waitForStarts(int count);

 private:
  platform::Mutex mutex_;
  platform::CondVar changed_;
  int starts_ QX_GUARDED_BY(mutex_) = 0;
  platform::ObserverToken observer_;
};

// The configuration daemon as a child process of a test, started through
// its installed path (a link to the build's program below the test's system
// root), so the keychain items it makes trust it. Its feature-usage reports
// go to a closed loopback port unless the test set up a feedback store
// first. Ends with SIGTERM.
class PolicydProcess : private PolicydStartWatch, public testkit::StandInProcess {
 public:
  PolicydProcess();
  ~PolicydProcess();

  bool waitStarted() { return waitForStarts(1); }
  // SIGTERM, then the daemon's exit status: true for a clean exit 0.
  bool stop();

  static std::string installedPath();
};

}  // namespace policydtest
