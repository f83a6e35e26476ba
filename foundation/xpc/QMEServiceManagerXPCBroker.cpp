/*
 * Registers listener endpoints with the service manager and looks them up, over a privileged Mach
 * service connection. Both public methods open a connection of their own and hand their request to
 * checkSignatureThen(), which runs it only after the peer's signature has matched. The outcome
 * reaches the caller through the reply callback, not a return value, and the connection is
 * invalidated after that callback. The callbacks hold the connection by shared_ptr, which keeps it
 * alive once the method has returned.
 */
#include "foundation/xpc/QMEServiceManagerXPCBroker.h"

#include <atomic>

#include "foundation/distobj/PeerAuthentication.h"
#include "foundation/xpc/QMEServiceManagerXPCInterfaceProtocol.h"

namespace foundation {

using platform::Value;
using platform::xpc::Connection;
using platform::xpc::Endpoint;
using platform::xpc::Error;
using platform::xpc::Message;

namespace {

std::string proxyErrorText(const std::string& selector, const Error& error) {
  return "Remote proxy error for selector '" + selector + "': " + error.description;
}

std::string incorrectSignatureText(pid_t pid) {
  return "Incorrect signature received from the ServiceManager (pid: " + std::to_string(pid) + ").";
}

// A null or non-text value becomes nullopt, which the callers pass on as "no error text".
std::optional<std::string> optionalText(const Value& value) {
  if (const auto* text = value.asString()) return *text;
  return std::nullopt;
}

// Asks for the signature and, when it is the expected one, runs `next`;
// otherwise answers `fail` with the text. Either way the exchange ends with
// the connection invalidated (by `next`'s own answer on success).
void checkSignatureThen(const std::shared_ptr<Connection>& connection,
                        std::function<void(const std::string&)> fail, std::function<void()> next) {
  // Covers only the signature request; `next` has to set up its own proxy and handler for the
  // message it sends.
  auto proxy = connection->remoteObjectProxyWithErrorHandler([connection, fail](const Error& error) {
    fail(proxyErrorText(kSignatureWithReplySelector, error));
    connection->invalidate();
  });
  proxy.send(kSignatureWithReplySelector, {}, [connection, fail, next](Message reply) {
    const auto* signature = reply.at(0).asData();
    // An answer that is not data counts as a mismatch, just like wrong bytes.
    if (!signature || *signature != clientProfileData()) {
      // The passkey is never sent to a peer that failed the check.
      fail(incorrectSignatureText(connection->processIdentifier()));
      connection->invalidate();
      return;
    }
    next();
  });
}

}  // namespace

std::shared_ptr<Connection> QMEServiceManagerXPCBroker::serviceManagerConnection() const {
  auto connection =
      Connection::createWithMachServiceName(kServiceManagerServiceName, Connection::kPrivileged);
  // The interface is set before resume(), since messages can flow from then on.
  connection->setRemoteObjectInterface(serviceManagerInterface());
  connection->resume();
  return connection;
}

void QMEServiceManagerXPCBroker::postListenerEndpoint(const Endpoint& listener,
                                                      const std::optional<Endpoint>& control,
                                                      const std::string& service, PostReply reply) const {
  auto connection = serviceManagerConnection();
  // Adapts the plain text of the signature check to this method's reply; the lookup below needs
  // two empty endpoints in front of it.
  auto fail = [reply](const std::string& text) { reply(text); };
  checkSignatureThen(connection, fail, [connection, reply, listener, control, service] {
    auto proxy = connection->remoteObjectProxyWithErrorHandler([connection, reply](const Error& error) {
      reply(proxyErrorText(kRegisterEndpointSelector, error));
      connection->invalidate();
    });
    // The arguments are positional: a missing control endpoint is sent as a null value so that the
    // service name stays in fourth place.
    Message request{listener.toValue(), Value(systemProfileData()), control ? control->toValue() : Value(),
                    Value(service)};
    proxy.send(kRegisterEndpointSelector, std::move(request), [connection, reply](Message answer) {
      reply(optionalText(answer.at(0)));
      connection->invalidate();
    });
  });
}

void QMEServiceManagerXPCBroker::requestListenerEndpointForService(const std::string& service,
                                                                   LookupReply reply) const {
  auto connection = serviceManagerConnection();
  auto fail = [reply](const std::string& text) { reply(std::nullopt, std::nullopt, text); };
  checkSignatureThen(connection, fail, [connection, reply, service] {
    auto proxy = connection->remoteObjectProxyWithErrorHandler([connection, reply](const Error& error) {
      reply(std::nullopt, std::nullopt, proxyErrorText(kLookupEndpointSelector, error));
      connection->invalidate();
    });
    proxy.send(kLookupEndpointSelector, {Value(service), Value(systemProfileData())},
               [connection, reply](Message answer) {
                 // The answer holds the listener endpoint, the control endpoint and an error text,
                 // in this order, and the reply takes them the same way.
                 reply(Endpoint::fromValue(answer.at(0)), Endpoint::fromValue(answer.at(1)),
                       optionalText(answer.at(2)));
                 connection->invalidate();
               });
  });
}

}  // namespace foundation
