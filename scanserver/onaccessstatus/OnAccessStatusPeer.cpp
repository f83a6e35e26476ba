// A client of the on-access status service in a process of its own, for the
// service's tests: connects through the XPC client helper and prints what it
// hears.
//
// Prints "connected" when the service answers (again after a reconnection)
// and "disconnected" when the connection is lost. Standard input, one
// command a line:
//   ask            prints "status YES|NO" (receiveOnAccessStatus:)
//   register       registers handler <n> (1, 2, ...); each call prints
//                  "handler <n> YES|NO"
//   register-nil   registers a nil handler
//   observe        observes the notification; prints "observing", then
//                  "notified YES|NO" for each one
//   quit           ends (so does the end of input)
#include <iostream>
#include <memory>
#include <string>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/core/Mutex.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "scanserver/onaccessstatus/QMEOnAccessStatusProtocol.h"

namespace {

// Lines come from the status handler's queue and from the main thread.
platform::Mutex outputMutex;
void say(const std::string& line) {
  platform::MutexLock lock(outputMutex);
  std::cout << line << std::endl;
}

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

int main() {
  auto helper = foundation::QMEXPCClientHelper::create();
  helper->setRetryDelay(1);
  platform::Mutex clientMutex;  // set on the handler's queue, read on the main thread
  std::shared_ptr<QMEOnAccessStatusClient> client;
  helper->connectService(kOnAccessStatusServiceName, onAccessStatusInterface(),
                         [&](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                           {
                             platform::MutexLock lock(clientMutex);
                             client = proxy ? QMEOnAccessStatusClient::attach(*proxy) : nullptr;
                           }
                           say(proxy ? "connected" : "disconnected");
                         });
  auto current = [&] {
    platform::MutexLock lock(clientMutex);
    return client;
  };
  int handlers = 0;
  platform::ObserverToken observer;
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "quit") break;
    auto service = current();
    if (line == "observe") {
      observer = platform::DistributedNotificationCenter::shared().addObserver(
          platform::NotificationFilter(kOnAccessStatusNotification), [](const platform::Notification& note) {
            const auto* info = note.userInfo.asDictionary();
            const auto* enabled = info ? info->find(kOnAccessStatusEnabledKey) : nullptr;
            say(std::string("notified ") + (enabled ? yesNo(enabled->boolValue()) : "?"));
          });
      say("observing");
    } else if (!service) {
      say("error not connected");
    } else if (line == "ask") {
      service->receiveOnAccessStatus([](bool enabled) { say(std::string("status ") + yesNo(enabled)); });
    } else if (line == "register") {
      const int number = ++handlers;
      service->registerOnAccessStatusHandler(
          [number](bool enabled) { say("handler " + std::to_string(number) + " " + yesNo(enabled)); });
    } else if (line == "register-nil") {
      service->registerOnAccessStatusHandler(nullptr);
    }
  }
  helper->disconnectService(kOnAccessStatusServiceName);
  return 0;
}
