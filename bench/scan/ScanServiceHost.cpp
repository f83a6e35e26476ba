// The scanner service in a process of its own, for the benchmark: loads the
// engine and threat data of its system root as the scan daemon's start-up
// does and publishes the service through the service manager. Prints
// "started" (or "failed <result>"); "quit" or the end of input ends it.
#include <cstdio>
#include <iostream>
#include <string>

#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "platform/runloop/SerialQueue.h"
#include "scanserver/adapter/QaviAdapter.h"
#include "scanserver/scanservice/QMEScanXPCHandler.h"

int main() {
  scanning_context first;
  if (const QAVI_RESULT r = ic_qavi_init(&first, 1, nullptr); r < 0) {
    std::printf("failed %08x\n", static_cast<unsigned>(r));
    return 1;
  }
  auto helper = foundation::QMEXPCServiceHelper::sharedHelper();
  helper->setRetryDelay(1);
  platform::SerialQueue timers{"main"};
  QMEScanXPCHandler handler(helper, timers.loop());
  handler.startService();
  helper->taskQueue().sync([] {});
  std::cout << "started" << std::endl;
  for (std::string line; std::getline(std::cin, line);)
    if (line == "quit") break;
  handler.stopService();
  helper->taskQueue().sync([] {});
  ic_qavi_destroy(&first);
  return 0;
}
