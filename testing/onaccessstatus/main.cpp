// The on-access status service as the scan daemon offers it, in a process of
// its own: the real service, published through the service manager, whose
// status a test sets.
//
//   quarix_onaccess_status enabled|disabled
//
// Prints "ready" once published. Standard input: "enabled" / "disabled"
// change the status (printing the word back), "gone" withdraws the service
// and ends the process at once, as a crashed daemon would; "quit" or the end
// of input ends it.
#include <cstdlib>
#include <iostream>
#include <string>

#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "scanserver/onaccessstatus/QMEOnAccessStatus.h"
#include "testing/standin/StandInOutput.h"

int main(int argc, char** argv) {
  const std::string initial = argc > 1 ? argv[1] : "enabled";
  auto helper = foundation::QMEXPCServiceHelper::create();
  auto status = QMEOnAccessStatus::create(helper);
  // One channel stands for the daemon's interception.
  constexpr int kChannel = 1;
  if (initial == "enabled") status->interceptEnabled(kChannel);
  status->start();
  testkit::say("ready");
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    if (line == "gone") std::_Exit(0);
    if (line == "enabled") status->interceptEnabled(kChannel);
    if (line == "disabled") status->interceptDisabled(kChannel);
    testkit::say(line);
  }
  status->stop();
  return 0;
}
