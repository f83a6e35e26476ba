// Looks a service up through the service manager as an unsigned process:
// prints "found" or "refused <text>".
//
//   services_unsigned_peer NAME
#include <iostream>
#include <memory>

#include "foundation/xpc/QMEServiceManagerXPCBroker.h"
#include "platform/core/Mutex.h"

int main(int argc, char** argv) {
  // Exit code 2 marks a missing service name, apart from the 0 of an answered lookup.
  if (argc < 2) return 2;
  struct Answer {
    platform::Mutex mutex;
    platform::CondVar cond;
    std::optional<std::string> line QX_GUARDED_BY(mutex);
  };
  auto answer = std::make_shared<Answer>();
  foundation::QMEServiceManagerXPCBroker broker;
  broker.requestListenerEndpointForService(
      argv[1], [answer](const std::optional<platform::xpc::Endpoint>& listener,
                        const std::optional<platform::xpc::Endpoint>&, const std::optional<std::string>& error) {
        platform::MutexLock lock(answer->mutex);
        // "found" needs a listener endpoint and no error; an endpoint that comes with an error
        // still counts as refused.
        answer->line = listener && !error ? std::string("found") : "refused " + error.value_or("");
        answer->cond.notifyAll();
      });
  // The reply may arrive before this lock is taken. The loop tests the line before it waits, so an
  // early reply isn't missed.
  platform::MutexLock lock(answer->mutex);
  while (!answer->line) answer->cond.wait(answer->mutex);
  std::cout << *answer->line << std::endl;
  // A refusal is an answer too, so callers must read the printed line, not the exit code.
  return 0;
}
