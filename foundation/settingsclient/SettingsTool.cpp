// quarix-settings: reads settings from the configuration daemon as any
// client of it does, and waits for the daemon to start.
//   quarix-settings get DOMAIN KEY...     prints "KEY = VALUE" for each key
//   quarix-settings wait-start [SECONDS]  prints "waiting" once it listens, then
//                                         "started" when the daemon announces it
//                                         is up (default: 60 s)
// DOMAIN is a registered name ("com.quarix.CommonPreferences", ...). Ends
// with 1 when the daemon cannot be reached or does not start in time.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "foundation/distobj/QuarixDistantObject.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "platform/core/Mutex.h"
#include "platform/core/SystemPath.h"
#include "platform/notify/DistributedNotificationCenter.h"

namespace {

constexpr const char* kDidStartNotification = "com.quarix.notification.configd.didstart";

int usage() {
  std::fprintf(stderr,
               "usage: quarix-settings get DOMAIN KEY...\n"
               "       quarix-settings wait-start [SECONDS]\n");
  return 2;
}

bool knownDomain(const std::string& name) {
  for (const QAVSettingsDomain& domain : kQAVSettingsDomains) {
    if (name == domain.registeredName) return true;
  }
  return false;
}

int get(const std::string& domain, char** keys, int count) {
  if (!knownDomain(domain)) {
    std::fprintf(stderr, "quarix-settings: no preference domain %s\n", domain.c_str());
    return 2;
  }
  QAVGlobalSettingsClient client(domain);
  for (int i = 0; i < count; ++i) {
    const platform::Value value = client.objectForKey(keys[i]);
    if (const auto failure = client.recentException()) {
      if (failure->name() == kQuarixNilProxyException) {
        // Nothing was reached at all: the usual cause is that no daemon runs.
        std::fprintf(stderr,
                     "quarix-settings: no configuration daemon answers on the system root %s.\n"
                     "Start one on the same root, for example:\n"
                     "  QUARIX_ROOT=$PWD/sandbox build/release/configd/policyd/QuarixPolicyd &\n",
                     platform::systemRoot().c_str());
      } else {
        std::fprintf(stderr, "quarix-settings: %s did not answer: %s\n", domain.c_str(), failure->what());
      }
      return 1;
    }
    std::cout << keys[i] << " = " << (value.isString() ? value.stringValue() : value.description()) << '\n';
  }
  return 0;
}

int waitStart(double seconds) {
  platform::Mutex mutex;
  platform::CondVar arrived;
  bool started = false;
  auto observer = platform::DistributedNotificationCenter::shared().addObserver(
      platform::NotificationFilter(kDidStartNotification), [&](const platform::Notification&) {
        platform::MutexLock lock(mutex);
        started = true;
        arrived.notifyAll();
      });
  std::cout << "waiting" << std::endl;
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  platform::MutexLock lock(mutex);
  while (!started) {
    if (!arrived.waitUntil(mutex, deadline)) break;
  }
  std::cout << (started ? "started" : "timed out") << std::endl;
  return started ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  if (command == "get" && argc >= 4) return get(argv[2], argv + 3, argc - 3);
  if (command == "wait-start" && argc <= 3) {
    char* end = nullptr;
    const double seconds = argc == 3 ? std::strtod(argv[2], &end) : 60.0;
    if (argc == 3 && (end == argv[2] || *end != '\0' || seconds <= 0)) return usage();
    return waitStart(seconds);
  }
  return usage();
}
