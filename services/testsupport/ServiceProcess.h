#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "testing/standin/StandInProcess.h"

namespace servicestest {

// One of the real services as a child process of a test, in the test's
// system root; it ends with the test (SIGTERM at the end of the scope, and
// SIGKILL should the test die first).
class ServiceProcess : public testkit::StandInProcess {
 public:
  ServiceProcess(const std::string& path, std::vector<std::string> arguments = {});
  ~ServiceProcess();
  // SIGTERM and the wait for its end.
  void stop();
};

// The programs.
std::string serviceManagerPath();
std::string cleanDPath();
std::string quarantinePath();
std::string execInfoPath();
// An unsigned program that looks a service up through the service manager:
// prints "found" or "refused <text>".
std::string unsignedPeerPath();

// Waits (a generous while) until the service is published with the service
// manager and a connection to it comes up.
bool waitForService(const std::string& name);

}  // namespace servicestest
