// The service-manager stand-in: the privileged endpoint broker that services
// register their listener endpoints with and clients look them up from.
//
//   quarix_service_manager [--caller-check signing|any] [--bad-signature]
//                          [--refuse-registrations <count>]
//                          [--key-server <hex>|none]
//
// Serves "com.quarix.common.servicemanager", answers the signature (the peer
// token, or a wrong one with --bad-signature), checks the passkey and the
// caller (by default: signed by the maker) on every request, and posts its
// start notification once it listens. Prints "ready", then one line per
// request ("registered <name>", "refused <name> <text>", "lookup <name>
// found|unknown|refused"), and "connected" / "disconnected" for each
// connection that opens and closes. Standard input: "request <name>" prints
// "requested <name>" and posts the registration request for that service;
// "quit" or the end of input ends it.
// A service whose process has ended is forgotten at the next lookup.
//
// With --key-server it also serves the key server
// "com.quarix.common.servicemanager.auth" (distributed objects), whose
// `retrieveKey` answers the key given in hexadecimal, or nil for "none", and
// prints "retrieveKey <hex>|none" each time. "key-server <hex>|none|absent"
// on standard input changes that ("absent" stops serving) and prints
// "key-server <hex>|none|absent" once done.
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "foundation/xpc/QMEServiceManagerXPCInterfaceProtocol.h"
#include "platform/codec/Hex.h"
#include "platform/core/Mutex.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/xpc/Listener.h"
#include "services/servicemanager/EndpointRegistry.h"
#include "services/servicemanager/KeyServer.h"
#include "support/codesign/CallerCheck.h"
#include "testing/standin/StandInOutput.h"

using namespace platform;
using namespace platform::xpc;

namespace {

// Lines to the test come from the connections' queues.
using testkit::say;

class AnyCaller : public support::CallerCheck {
 public:
  bool isTrustedCaller(pid_t) const override { return true; }
};

// The registry with the stand-in's scripted faults.
class Registry : public servicemanager::EndpointRegistry {
 public:
  Registry(std::shared_ptr<const support::CallerCheck> check, bool badSignature, int refusals)
      : EndpointRegistry({std::move(check), false}, say), badSignature_(badSignature), refusals_(refusals) {}

 protected:
  Data signature() const override {
    auto signature = EndpointRegistry::signature();
    if (badSignature_) signature[0] ^= 0xff;
    return signature;
  }
  std::optional<std::string> refusalOfRegistration(const std::string&) override {
    if (refusals_ <= 0) return std::nullopt;
    --refusals_;
    return std::string("The service manager is not ready to register services.");
  }

 private:
  bool badSignature_;
  std::atomic<int> refusals_;
};

// "none" is nil; anything else hexadecimal digits (an empty key when not).
std::optional<Data> keyFrom(const std::string& text) {
  if (text == "none") return std::nullopt;
  return hexDecode(text).value_or(Data{});
}

}  // namespace

int main(int argc, char** argv) {
  std::shared_ptr<const support::CallerCheck> check = std::make_shared<support::SigningCallerCheck>();
  bool badSignature = false;
  int refusals = 0;
  servicemanager::KeyServer keyServer(say);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bad-signature") == 0) {
      badSignature = true;
    } else if (std::strcmp(argv[i], "--refuse-registrations") == 0 && i + 1 < argc) {
      refusals = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--key-server") == 0 && i + 1 < argc) {
      if (!keyServer.serve(keyFrom(argv[++i]))) say("unavailable com.quarix.common.servicemanager.auth");
    } else if (std::strcmp(argv[i], "--caller-check") == 0 && i + 1 < argc) {
      const std::string kind = argv[++i];
      if (kind == "any") check = std::make_shared<AnyCaller>();
    }
  }
  auto registry = std::make_shared<Registry>(check, badSignature, refusals);
  auto delegate = servicemanager::EndpointRegistry::delegateFor(registry);
  auto listener = Listener::createWithMachServiceName(foundation::kServiceManagerServiceName);
  if (!listener) {
    std::cerr << "the service manager's name is in use" << std::endl;
    return 2;
  }
  listener->setDelegate(delegate);
  listener->resume();
  auto& notifications = DistributedNotificationCenter::shared();
  notifications.post(foundation::kServiceManagerDidStartNotification);
  say("ready");

  std::string line;
  while (std::getline(std::cin, line)) {
    if (line == "quit") break;
    if (line.rfind("key-server ", 0) == 0) {
      const auto state = line.substr(11);
      if (state == "absent")
        keyServer.withdraw();
      else if (!keyServer.serve(keyFrom(state)))
        say("unavailable com.quarix.common.servicemanager.auth");
      say("key-server " + state);
    }
    if (line.rfind("request ", 0) == 0) {
      // Said first, so the registration it brings never comes before it.
      say("requested " + line.substr(8));
      notifications.post(foundation::kServiceRegistrationRequestNotification, {},
                         Value(Dictionary{{foundation::kRegistrationRequestNameKey, Value(line.substr(8))}}));
    }
  }
  listener->invalidate();
  // Connections still open end with the process.
  std::_Exit(0);
}
