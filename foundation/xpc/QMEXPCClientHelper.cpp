/*
 * Keeps named services connected. A lookup through the broker yields two endpoints, a connection
 * is opened on each, and a status request on the control connection must be answered before the
 * service's proxy goes to the status handler. The maps of connections and handlers belong to the
 * task queue, so broker replies, error callbacks and status answers that arrive elsewhere queue
 * their work there. Callbacks hold the helper weakly, and each carries the identity of its record,
 * so one that comes late cannot touch a newer connection.
 */
#include "foundation/xpc/QMEXPCClientHelper.h"

#include <chrono>

#include "foundation/xpc/QMEServiceStatusProtocol.h"
#include "foundation/xpc/QueueRelease.h"
#include "foundation/xpc/XpcLog.h"

namespace foundation {

using platform::xpc::Connection;
using platform::xpc::Endpoint;
using platform::xpc::Error;
using platform::xpc::Interface;
using platform::xpc::Message;
using platform::xpc::RemoteObjectProxy;

namespace {
constexpr const char* kTag = "xpc clienthelper";
constexpr const char* kErrorTag = "xpc clienthelper error";
constexpr const char* kUnexpectedTag = "xpc clienthelper error unexpected";
}  // namespace

std::shared_ptr<QMEXPCClientHelper> QMEXPCClientHelper::create(std::shared_ptr<platform::Clock> clock) {
  return std::make_shared<QMEXPCClientHelper>(Token(), std::move(clock));
}

QMEXPCClientHelper::QMEXPCClientHelper(Token, std::shared_ptr<platform::Clock> clock)
    : taskQueue_(
          std::make_unique<platform::SerialQueue>("com.quarix.xpc.broker.clienthelper.taskqueue", clock)),
      statusHandlerQueue_(std::make_unique<platform::SerialQueue>(
          "com.quarix.xpc.broker.clienthelper.statushandlerqueue", clock)) {}

QMEXPCClientHelper::~QMEXPCClientHelper() {
  // The maps are read here without the task queue: once the destructor runs, weak.lock() fails in
  // the queued blocks, so they leave the maps alone.
  for (const auto& [name, record] : connections_) closeRecord(record);
  releaseQueue(taskQueue_);
  releaseQueue(statusHandlerQueue_);
}

void QMEXPCClientHelper::connectService(const std::string& name, Interface protocol, StatusHandler handler) {
  taskQueue_->async(
      [weak = weak_from_this(), name, protocol = std::move(protocol), handler = std::move(handler)] {
        auto self = weak.lock();
        if (!self) return;
        // The lookup starts before the handler is stored, but its result is queued on this same
        // serial queue. It is therefore processed after this block has ended and the handler is in
        // place.
        self->connectServiceInterface(name, protocol);
        self->statusHandlers_[name] = handler;
      });
}

// Stores a handler that does nothing, which also replaces one set earlier for the same name. The
// caller then fetches the proxy with remoteObjectProxyForService().
void QMEXPCClientHelper::connectService(const std::string& name, Interface protocol) {
  connectService(name, std::move(protocol), [](const std::optional<RemoteObjectProxy>&) {});
}

void QMEXPCClientHelper::connectServiceInterface(const std::string& name, const Interface& interface) {
  std::weak_ptr<QMEXPCClientHelper> weak = weak_from_this();
  broker_.requestListenerEndpointForService(
      name,
      [weak, name, interface](const std::optional<Endpoint>& listener, const std::optional<Endpoint>& control,
                              const std::optional<std::string>& error) {
        auto self = weak.lock();
        if (!self) return;
        self->taskQueue_->async([weak, name, interface, listener, control, error] {
          auto helper = weak.lock();
          if (!helper) return;
          // A reply without an error but with an endpoint missing counts as a failure too, and is
          // logged as "(null)". With the default delay of 10, a lookup that fails at 0 s goes out
          // again at about 10 s.
          if (!error && listener && control) {
            helper->processListenerEndpoint(*listener, *control, name, interface);
            return;
          }
          QME_XPC_LOG(kErrorTag, "Failed to retrieve listener endpoint for service '" + name +
                                     "'. Error: " + error.value_or("(null)"));
          helper->taskQueue_->asyncAfter(std::chrono::seconds(helper->retryDelay_), [weak, name, interface] {
            if (auto again = weak.lock()) again->connectServiceInterface(name, interface);
          });
        });
      });
}

void QMEXPCClientHelper::processListenerEndpoint(const Endpoint& listener, const Endpoint& control,
                                                 const std::string& name, const Interface& interface) {
  ConnectionRecord record;
  // The counter only grows, so two records of the same name get different numbers.
  record.identity = nextIdentity_++;
  record.interface = interface;
  record.connection = Connection::createWithEndpoint(listener);
  record.connection->setRemoteObjectInterface(interface);
  record.controlConnection = Connection::createWithEndpoint(control);
  record.controlConnection->setRemoteObjectInterface(serviceStatusInterface());

  // One block for both handlers of both connections. It names its record, so
  // a break of connections that were replaced never resets the new ones.
  std::weak_ptr<QMEXPCClientHelper> weak = weak_from_this();
  const auto identity = record.identity;
  auto errorBlock = [weak, name, identity] {
    if (auto self = weak.lock())
      self->taskQueue_->async([weak, name, identity] {
        if (auto helper = weak.lock()) helper->handleErrorForService(name, identity);
      });
  };
  for (const auto& connection : {record.connection, record.controlConnection}) {
    connection->setInterruptionHandler(errorBlock);
    connection->setInvalidationHandler(errorBlock);
  }
  // The handlers are set before either connection starts, so an early break is reported too.
  record.connection->resume();
  record.controlConnection->resume();

  // The old record is closed without a nil to the status handler, which simply gets the new proxy
  // once the service has answered.
  auto existing = connections_.find(name);
  if (existing != connections_.end()) closeRecord(existing->second);
  auto controlConnection = record.controlConnection;
  connections_[name] = std::move(record);
  QME_XPC_LOG(kTag,
              "New xpc listener endpoint received. Check connection status for the service '" + name + "'");

  // A failed status call takes the same path as a break. If a connection handler fires as well,
  // the later report finds no record with this identity and does nothing.
  auto proxy = controlConnection->remoteObjectProxyWithErrorHandler([name, errorBlock](const Error& error) {
    QME_XPC_LOG(kTag, "Connection to the service '" + name + "' is invalid. Error: " + error.description);
    errorBlock();
  });
  proxy.send(kStatusWithReplySelector, {}, [weak, name, identity, controlConnection](Message) {
    // Any answer confirms the connection.
    QME_XPC_LOG(kTag, "Connection to '" + name + "' (pid: " +
                          std::to_string(controlConnection->processIdentifier()) + ") is valid.");
    auto self = weak.lock();
    if (!self) return;
    // Queued, not waited for: a status handler may call this helper.
    self->taskQueue_->async([weak, name, identity] {
      if (auto helper = weak.lock()) helper->handOver(name, identity);
    });
  });
}

// Runs on the task queue. If record 1 is confirmed but record 2 has taken its place before this
// block runs, 1 differs from 2 and the handler waits for the proxy of record 2.
void QMEXPCClientHelper::handOver(const std::string& name, std::uint64_t identity) {
  auto record = connections_.find(name);
  // A disconnectService() that ran after the status answer leaves no record here.
  if (record == connections_.end()) {
    QME_XPC_LOG(kUnexpectedTag, "Cannot find a service '" + name + "' from connections.");
    return;
  }
  // The confirmation of a record that has been replaced since: the new one reports itself.
  if (record->second.identity != identity) return;
  // The block below takes a copy of the handler, so replacing or erasing the map entry does not
  // change a call that is already queued.
  auto handler = statusHandlers_.find(name);
  if (handler == statusHandlers_.end() || !handler->second) return;
  // Queued from the task queue, so a later nil (queued the same way) follows it.
  statusHandlerQueue_->async([handler = handler->second,
                              proxy = record->second.connection->remoteObjectProxy()] { handler(proxy); });
}

void QMEXPCClientHelper::handleErrorForService(const std::string& name, std::uint64_t identity) {
  auto record = connections_.find(name);
  // Both connections of a record report one break; the first removes the record.
  if (record == connections_.end() || record->second.identity != identity) return;
  QME_XPC_LOG(kErrorTag, "Connection to service '" + name + "' is invalidated or interrupted.");
  std::weak_ptr<QMEXPCClientHelper> weak = weak_from_this();
  // The interface is copied out of the record before the erase below, because the new lookup needs
  // it. With the default of 1 the lookup starts about 1 s after the break, and if it fails, later
  // attempts follow retryDelay_.
  taskQueue_->asyncAfter(std::chrono::seconds(reconnectDelay_),
                         [weak, name, interface = record->second.interface] {
                           if (auto self = weak.lock()) self->connectServiceInterface(name, interface);
                         });
  closeRecord(record->second);
  connections_.erase(record);
  // The handler stays in the map after the nil, so the same one receives the new proxy after a
  // reconnect.
  auto handler = statusHandlers_.find(name);
  if (handler != statusHandlers_.end() && handler->second)
    statusHandlerQueue_->async([handler = handler->second] { handler(std::nullopt); });
}

// Clears both handlers before invalidate(), so a deliberate close is not taken for a break and
// schedules no reconnect.
void QMEXPCClientHelper::closeRecord(const ConnectionRecord& record) {
  for (const auto& connection : {record.connection, record.controlConnection}) {
    if (!connection) continue;
    connection->setInterruptionHandler(nullptr);
    connection->setInvalidationHandler(nullptr);
    connection->invalidate();
  }
}

void QMEXPCClientHelper::disconnectService(const std::string& name) {
  // The block can take name by reference because sync returns only after it has run.
  taskQueue_->sync([this, &name] { _disconnectService(name); });
}

void QMEXPCClientHelper::_disconnectService(const std::string& name) {
  auto record = connections_.find(name);
  if (record != connections_.end()) {
    closeRecord(record->second);
    connections_.erase(record);
  }
  statusHandlers_.erase(name);
}

std::optional<RemoteObjectProxy> QMEXPCClientHelper::remoteObjectProxyForService(
    const std::string& name, ErrorTextHandler errorHandler) {
  std::optional<RemoteObjectProxy> proxy;
  taskQueue_->sync([&] {
    auto record = connections_.find(name);
    if (record == connections_.end()) return;
    proxy = record->second.connection->remoteObjectProxyWithErrorHandler([errorHandler](const Error& error) {
      if (errorHandler) errorHandler(error.description);
    });
  });
  // Called after the sync block has ended, so the error handler does not hold up the task queue.
  if (!proxy && errorHandler) errorHandler("Cannot find a connection object for the service '" + name + "'.");
  return proxy;
}

// A record exists as soon as the endpoints have arrived, so true does not yet mean that the
// service has answered.
bool QMEXPCClientHelper::isConnected(const std::string& name) {
  bool connected = false;
  taskQueue_->sync([&] { connected = connections_.count(name) != 0; });
  return connected;
}

}  // namespace foundation
