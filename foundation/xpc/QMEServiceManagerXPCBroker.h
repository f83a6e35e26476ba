#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/xpc/Connection.h"
#include "platform/xpc/Endpoint.h"

namespace foundation {

// The only code that talks to the service manager's endpoint registry. Every
// request is one exchange on a fresh connection: check the manager's
// signature against the expected peer token, then send the request with the
// passkey, answer the caller once and close the connection. Keeps no state,
// never retries and never logs. Replies run on the connection's queue.
class QMEServiceManagerXPCBroker {
 public:
  using PostReply = std::function<void(const std::optional<std::string>& error)>;
  using LookupReply = std::function<void(const std::optional<platform::xpc::Endpoint>& listener,
                                         const std::optional<platform::xpc::Endpoint>& control,
                                         const std::optional<std::string>& error)>;

  // A new, resumed connection to the service manager.
  std::shared_ptr<platform::xpc::Connection> serviceManagerConnection() const;

  // `reply` gets nothing when the manager accepted the registration, else the error text.
  void postListenerEndpoint(const platform::xpc::Endpoint& listener,
                            const std::optional<platform::xpc::Endpoint>& control, const std::string& service,
                            PostReply reply) const;
  // `reply` gets what the manager answered, or two empty endpoints and the error text.
  void requestListenerEndpointForService(const std::string& service, LookupReply reply) const;
};

}  // namespace foundation
