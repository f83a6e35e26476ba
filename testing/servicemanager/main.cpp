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

#include "foundation/distobj/PeerAuthentication.h"
#include "foundation/xpc/QMEServiceManagerXPCInterfaceProtocol.h"
#include "platform/codec/Hex.h"
#include "platform/core/Mutex.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/xpc/Listener.h"
#include "support/codesign/CallerCheck.h"
#include "testing/servicemanager/KeyServer.h"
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

struct Registration {
  Endpoint listener;
  std::optional<Endpoint> control;
  pid_t owner = 0;
};

// A registration outlives its service only until the next lookup.
bool processIsGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

class Registry : public ExportedObject {
 public:
  Registry(std::shared_ptr<const support::CallerCheck> check, bool badSignature, int refusals)
      : check_(std::move(check)), badSignature_(badSignature), refusals_(refusals) {}

  void invoke(Invocation invocation, Reply reply) override {
    const auto& message = invocation.message;
    const pid_t caller = invocation.connection->processIdentifier();
    if (invocation.selector == foundation::kSignatureWithReplySelector) {
      auto signature = clientProfileData();
      if (badSignature_) signature[0] ^= 0xff;
      reply.send({Value(std::move(signature))});
    } else if (invocation.selector == foundation::kRegisterEndpointSelector) {
      const auto name = message.at(3).stringValue();
      if (auto refusal = refusalFor(message.at(1), caller)) {
        say("refused " + name + " " + *refusal);
        reply.send({Value(*refusal)});
        return;
      }
      if (refusals_ > 0) {
        --refusals_;
        const std::string text = "The service manager is not ready to register services.";
        say("refused " + name + " " + text);
        reply.send({Value(text)});
        return;
      }
      auto listener = Endpoint::fromValue(message.at(0));
      if (!listener || name.empty()) {
        const std::string text = "The listener endpoint or the service name is missing.";
        say("refused " + name + " " + text);
        reply.send({Value(text)});
        return;
      }
      {
        platform::MutexLock lock(mutex_);
        services_[name] = Registration{*listener, Endpoint::fromValue(message.at(2)), caller};
      }
      say("registered " + name);
      reply.send({Value()});
    } else if (invocation.selector == foundation::kLookupEndpointSelector) {
      const auto name = message.at(0).stringValue();
      if (auto refusal = refusalFor(message.at(1), caller)) {
        say("lookup " + name + " refused");
        reply.send({Value(), Value(), Value(*refusal)});
        return;
      }
      std::optional<Registration> found;
      {
        platform::MutexLock lock(mutex_);
        auto it = services_.find(name);
        if (it != services_.end() && processIsGone(it->second.owner))
          services_.erase(it);
        else if (it != services_.end())
          found = it->second;
      }
      if (!found) {
        say("lookup " + name + " unknown");
        reply.send({Value(), Value(), Value("No endpoint is registered for the service '" + name + "'.")});
        return;
      }
      say("lookup " + name + " found");
      reply.send({found->listener.toValue(), found->control ? found->control->toValue() : Value(), Value()});
    }
  }

 private:
  std::optional<std::string> refusalFor(const Value& passkey, pid_t caller) const {
    const auto* data = passkey.asData();
    if (!data || *data != systemProfileData()) return std::string("The passkey is not valid.");
    if (!check_->isTrustedCaller(caller))
      return "The caller (pid: " + std::to_string(caller) + ") is not allowed to use the service manager.";
    return std::nullopt;
  }

  std::shared_ptr<const support::CallerCheck> check_;
  bool badSignature_;
  std::atomic<int> refusals_;
  platform::Mutex mutex_;  // requests arrive on several connections' queues
  std::map<std::string, Registration> services_ QX_GUARDED_BY(mutex_);
};

class Delegate : public ListenerDelegate {
 public:
  explicit Delegate(std::shared_ptr<Registry> registry) : registry_(std::move(registry)) {}
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    connection->setExportedInterface(foundation::serviceManagerInterface());
    connection->setExportedObject(registry_);
    connection->setInvalidationHandler([] { say("disconnected"); });
    say("connected");
    connection->resume();
    return true;
  }

 private:
  std::shared_ptr<Registry> registry_;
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
  auto delegate = std::make_shared<Delegate>(registry);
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
