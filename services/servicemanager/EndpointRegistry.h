#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/value/Value.h"
#include "platform/xpc/Listener.h"
#include "support/codesign/CallerCheck.h"

namespace servicemanager {

// The service manager's XPC registry "com.quarix.common.servicemanager"
// (`QMEServiceManagerXPCInterfaceProtocol`): answers its signature, checks
// the passkey and the caller on every request, keeps each service's listener
// and control endpoints with the process that registered them, and forgets a
// registration whose process has ended at the next lookup.
//
// Each request is reported as a line ("registered <name>", "refused <name>
// <text>", "lookup <name> found|unknown|refused"; "connected" and
// "disconnected" for connections). Requests arrive on the connections' queues.
class EndpointRegistry : public platform::xpc::ExportedObject {
 public:
  using Report = std::function<void(const std::string&)>;
  struct Options {
    // Who may register and look up (by pid); by default the maker's signed processes.
    std::shared_ptr<const support::CallerCheck> callers;
    // Root's processes may too (by the connection's credentials).
    bool trustRoot = false;
  };
  EndpointRegistry(Options options, Report report);

  void invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) override QX_EXCLUDES(mutex_);

  // Serves the registry on the listener: every connection is resumed with it.
  static std::shared_ptr<platform::xpc::ListenerDelegate> delegateFor(std::shared_ptr<EndpointRegistry> registry);
  const Report& report() const { return report_; }

 protected:
  // The signature answered (the peer token).
  virtual platform::Data signature() const;
  // A refusal of a registration that passed the checks; nothing to accept it.
  virtual std::optional<std::string> refusalOfRegistration(const std::string&) { return std::nullopt; }

 private:
  struct Registration {
    platform::xpc::Endpoint listener;
    std::optional<platform::xpc::Endpoint> control;
    pid_t owner = 0;
  };

  std::optional<std::string> refusalFor(const platform::Value& passkey,
                                        const platform::xpc::Connection& connection) const;

  Options options_;
  Report report_;
  platform::Mutex mutex_;  // requests arrive on several connections' queues
  std::map<std::string, Registration> services_ QX_GUARDED_BY(mutex_);
};

}  // namespace servicemanager
