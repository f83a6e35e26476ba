// Stand-in of the product's main application: what the tray asks of it.
//
//   quarix_main_app [ARGUMENT...]
//
// The tray starts it detached, without a terminal, so it reports by
// appending lines to the file named by QUARIX_MAIN_APP_RECORD: "started"
// followed by its arguments, then "activate <argument>" for every
// activation notification from root or this user. Ends on SIGTERM or after
// a minute.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/ui/TrustedPoster.h"

namespace {

platform::Mutex recordMutex;

void record(const std::string& line) {
  const char* path = std::getenv("QUARIX_MAIN_APP_RECORD");
  if (!path) return;
  platform::MutexLock lock(recordMutex);
  std::ofstream(path, std::ios::app) << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  auto observer = platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter("com.quarix.deskguard.activate"), [](const platform::Notification& n) {
        if (!platform::ui::isTrustedPoster(n)) return;
        const platform::Value* argument = n.userInfo.find("ActivationArgument");
        record("activate " + (argument ? argument->stringValue() : std::string()));
      });
  std::string line = "started";
  for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
  record(line);
  const timespec minute{60, 0};
  sigtimedwait(&signals, nullptr, &minute);
  return 0;
}
