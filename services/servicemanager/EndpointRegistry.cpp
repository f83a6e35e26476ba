/*
 * Answers requests by selector: it gives out a signature, stores a service's endpoints under a
 * name, and looks them up again. Delegate hands each new connection the one shared registry, so
 * the connections share the services_ map, which mutex_ guards. Registration and lookup first pass
 * refusalFor(), and their outcome goes to report_, which is called unchecked and so must be
 * callable.
 */
#include "services/servicemanager/EndpointRegistry.h"

#include <signal.h>

#include <cerrno>

#include "foundation/distobj/PeerAuthentication.h"
#include "foundation/xpc/QMEServiceManagerXPCInterfaceProtocol.h"

using platform::Value;
using platform::xpc::Endpoint;

namespace servicemanager {

namespace {

// A registration outlives its service only until the next lookup.
bool processIsGone(pid_t pid) { return pid > 0 && ::kill(pid, 0) != 0 && errno == ESRCH; }

class Delegate : public platform::xpc::ListenerDelegate {
 public:
  explicit Delegate(std::shared_ptr<EndpointRegistry> registry) : registry_(std::move(registry)) {}
  bool shouldAcceptNewConnection(platform::xpc::Listener&,
                                 const std::shared_ptr<platform::xpc::Connection>& connection) override {
    connection->setExportedInterface(foundation::serviceManagerInterface());
    connection->setExportedObject(registry_);
    // Weak, so that the handler does not keep the registry alive; once it is gone, nothing is
    // reported.
    std::weak_ptr<EndpointRegistry> weak = registry_;
    connection->setInvalidationHandler([weak] {
      if (auto registry = weak.lock()) registry->report()("disconnected");
    });
    registry_->report()("connected");
    connection->resume();
    return true;
  }

 private:
  std::shared_ptr<EndpointRegistry> registry_;
};

}  // namespace

EndpointRegistry::EndpointRegistry(Options options, Report report)
    : options_(std::move(options)), report_(std::move(report)) {
  // refusalFor() uses callers without a null check, so there has to be one from here on.
  if (!options_.callers) options_.callers = std::make_shared<support::SigningCallerCheck>();
}

std::shared_ptr<platform::xpc::ListenerDelegate> EndpointRegistry::delegateFor(
    std::shared_ptr<EndpointRegistry> registry) {
  return std::make_shared<Delegate>(std::move(registry));
}

platform::Data EndpointRegistry::signature() const { return clientProfileData(); }

void EndpointRegistry::invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) {
  const auto& message = invocation.message;
  const auto& connection = *invocation.connection;
  if (invocation.selector == foundation::kSignatureWithReplySelector) {
    reply.send({Value(signature())});
  } else if (invocation.selector == foundation::kRegisterEndpointSelector) {
    const auto name = message.at(3).stringValue();
    // The first refusal found is the one sent. refusalOfRegistration() runs before the endpoint
    // and the name are checked, so an override can be given an empty name.
    auto refusal = refusalFor(message.at(1), connection);
    if (!refusal) refusal = refusalOfRegistration(name);
    auto listener = Endpoint::fromValue(message.at(0));
    if (!refusal && (!listener || name.empty()))
      refusal = "The listener endpoint or the service name is missing.";
    if (refusal) {
      report_("refused " + name + " " + *refusal);
      reply.send({Value(*refusal)});
      return;
    }
    {
      platform::MutexLock lock(mutex_);
      // A name registered again replaces its entry, which lets a restarted service take it back.
      // The owner's pid comes from the connection, not from the message.
      services_[name] = Registration{*listener, Endpoint::fromValue(message.at(2)), connection.processIdentifier()};
    }
    report_("registered " + name);
    reply.send({Value()});
  } else if (invocation.selector == foundation::kLookupEndpointSelector) {
    const auto name = message.at(0).stringValue();
    if (auto refusal = refusalFor(message.at(1), connection)) {
      report_("lookup " + name + " refused");
      reply.send({Value(), Value(), Value(*refusal)});
      return;
    }
    std::optional<Registration> found;
    {
      platform::MutexLock lock(mutex_);
      auto it = services_.find(name);
      // Signal 0 only tests for the process, and ESRCH alone counts as gone; EPERM would mean that
      // it exists under another user. A live entry is copied out so that reporting and replying
      // happen after the lock is released.
      if (it != services_.end() && processIsGone(it->second.owner))
        services_.erase(it);
      else if (it != services_.end())
        found = it->second;
    }
    if (!found) {
      report_("lookup " + name + " unknown");
      reply.send({Value(), Value(), Value("No endpoint is registered for the service '" + name + "'.")});
      return;
    }
    report_("lookup " + name + " found");
    reply.send({found->listener.toValue(), found->control ? found->control->toValue() : Value(), Value()});
  }
}

// Gives the refusal text, or nothing when the request may go on. The passkey comes first and is
// asked of root too; trustRoot then spares a caller with effective user 0 the CallerCheck.
std::optional<std::string> EndpointRegistry::refusalFor(const Value& passkey,
                                                        const platform::xpc::Connection& connection) const {
  const auto* data = passkey.asData();
  if (!data || *data != systemProfileData()) return std::string("The passkey is not valid.");
  const pid_t caller = connection.processIdentifier();
  if (options_.trustRoot && connection.effectiveUserIdentifier() == 0) return std::nullopt;
  if (!options_.callers->isTrustedCaller(caller))
    return "The caller (pid: " + std::to_string(caller) + ") is not allowed to use the service manager.";
  return std::nullopt;
}

}  // namespace servicemanager
