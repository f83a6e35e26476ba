// The service-manager stand-in: the privileged endpoint broker that services
// register their listener endpoints with and clients look them up from.
//
//   quarix_service_manager [--caller-check signing|any] [--bad-signature]
//                          [--refuse-registrations <count>]
//                          [--key-server <hex>|none] [--scan-agent <program>]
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
// With --scan-agent, or the service manager's install setting
// "servicemanager"/"SweeperPath", it also serves the user-interface server
// "com.quarix.servicemanager.userinterface.server" (distributed objects):
// `launchScanWithIdentifier:` from a trusted caller prints "launch <id>" and
// starts "<program> <id>" as the service manager would. "ui-server
// absent|present" on standard input withdraws or serves it again (posting
// the start notification) and prints "ui-server absent|present".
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
#include "foundation/distobj/QAVConnectionAuthenticator.h"
#include "platform/ipc/Server.h"
#include "platform/runloop/SerialQueue.h"
#include "platform/settings/InstallSettings.h"
#include "services/servicemanager/KeyServer.h"
#include "services/servicemanager/ScanLauncher.h"
#include "services/servicemanager/UserInterfaceServer.h"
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

// The user-interface server, on a queue of its own; served while present.
class UserInterface {
 public:
  UserInterface(std::string agent, std::shared_ptr<const support::CallerCheck> check)
      : launcher_(std::make_shared<servicemanager::ScanLauncher>(std::move(agent))), check_(std::move(check)) {}
  ~UserInterface() { withdraw(); }

  bool serve() {
    bool serving = false;
    queue_.sync([&] {
      if (server_) {
        serving = true;
        return;
      }
      platform::ipc::SelectorTable table;
      table.add(servicemanager::kLaunchScanSelector, [this](const auto& arguments, const auto& context) {
        if (context.peer.uid != 0 && !check_->isTrustedCaller(context.peer.pid)) {
          say("refused launch from pid " + std::to_string(context.peer.pid));
          return Value();
        }
        const std::string identifier = arguments.empty() ? std::string() : arguments[0].stringValue();
        say("launch " + identifier);
        launcher_->launch(identifier);
        return Value();
      });
      platform::ipc::ServerOptions options;
      options.authentication = QAVConnectionAuthenticator().authentication();
      auto server = std::make_unique<platform::ipc::Server>(queue_.loop(), std::move(table), std::move(options));
      if (!server->registerName(servicemanager::kUserInterfaceServerName)) return;
      server_ = std::move(server);
      serving = true;
    });
    return serving;
  }
  void withdraw() {
    queue_.sync([&] {
      if (server_) server_->invalidate();
      server_.reset();
    });
  }

 private:
  std::shared_ptr<servicemanager::ScanLauncher> launcher_;
  std::shared_ptr<const support::CallerCheck> check_;
  platform::SerialQueue queue_{"servicemanager.userinterface"};
  std::unique_ptr<platform::ipc::Server> server_;  // on the queue only
};

}  // namespace

int main(int argc, char** argv) {
  std::shared_ptr<const support::CallerCheck> check = std::make_shared<support::SigningCallerCheck>();
  bool badSignature = false;
  int refusals = 0;
  servicemanager::KeyServer keyServer(say);
  std::string scanAgent;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--bad-signature") == 0) {
      badSignature = true;
    } else if (std::strcmp(argv[i], "--refuse-registrations") == 0 && i + 1 < argc) {
      refusals = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--key-server") == 0 && i + 1 < argc) {
      if (!keyServer.serve(keyFrom(argv[++i]))) say("unavailable com.quarix.common.servicemanager.auth");
    } else if (std::strcmp(argv[i], "--scan-agent") == 0 && i + 1 < argc) {
      scanAgent = argv[++i];
    } else if (std::strcmp(argv[i], "--caller-check") == 0 && i + 1 < argc) {
      const std::string kind = argv[++i];
      if (kind == "any") check = std::make_shared<AnyCaller>();
    }
  }
  if (scanAgent.empty()) scanAgent = platform::installSetting("servicemanager", "SweeperPath").value_or("");
  auto registry = std::make_shared<Registry>(check, badSignature, refusals);
  auto delegate = servicemanager::EndpointRegistry::delegateFor(registry);
  auto listener = Listener::createWithMachServiceName(foundation::kServiceManagerServiceName);
  if (!listener) {
    std::cerr << "the service manager's name is in use" << std::endl;
    return 2;
  }
  listener->setDelegate(delegate);
  listener->resume();
  std::unique_ptr<UserInterface> userInterface;
  if (!scanAgent.empty()) {
    userInterface = std::make_unique<UserInterface>(scanAgent, check);
    if (!userInterface->serve()) say(std::string("unavailable ") + servicemanager::kUserInterfaceServerName);
  }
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
    if (userInterface && (line == "ui-server absent" || line == "ui-server present")) {
      if (line == "ui-server absent") {
        userInterface->withdraw();
      } else if (userInterface->serve()) {
        notifications.post(foundation::kServiceManagerDidStartNotification);
      }
      say(line);
    }
    if (line.rfind("request ", 0) == 0) {
      // Said first, so the registration it brings never comes before it.
      say("requested " + line.substr(8));
      notifications.post(foundation::kServiceRegistrationRequestNotification, {},
                         Value(Dictionary{{foundation::kRegistrationRequestNameKey, Value(line.substr(8))}}));
    }
  }
  userInterface.reset();
  listener->invalidate();
  // Connections still open end with the process.
  std::_Exit(0);
}
