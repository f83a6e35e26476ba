/*
 * Defines the messages of both directions and the client's end of them. Attaching exports the
 * client on the proxy's connection, so that the service can call back on it. A registered handler
 * stays here in a map, and just its number is sent; an incoming call looks the number up and runs
 * the handler.
 */
#include "scanserver/onaccessstatus/QMEOnAccessStatusProtocol.h"

using platform::Value;
using platform::xpc::Interface;

Interface onAccessStatusInterface() {
  return Interface::withProtocol("QMEOnAccessStatusProtocol",
                                 {kReceiveOnAccessStatusSelector, kRegisterOnAccessStatusHandlerSelector});
}

Interface onAccessStatusHandlerInterface() {
  return Interface::withProtocol("QMEOnAccessStatusHandler", {kOnAccessStatusHandlerSelector});
}

std::shared_ptr<QMEOnAccessStatusClient> QMEOnAccessStatusClient::attach(
    const platform::xpc::RemoteObjectProxy& proxy) {
  auto client = std::make_shared<QMEOnAccessStatusClient>(proxy);
  // A proxy without a connection still yields a client, but one that exports nothing.
  if (const auto& connection = proxy.connection()) {
    connection->setExportedInterface(onAccessStatusHandlerInterface());
    connection->setExportedObject(client);
  }
  return client;
}

void QMEOnAccessStatusClient::receiveOnAccessStatus(std::function<void(bool)> reply) {
  proxy_.send(kReceiveOnAccessStatusSelector, {},
              [reply = std::move(reply)](platform::xpc::Message answer) { reply(answer.at(0).boolValue()); });
}

void QMEOnAccessStatusClient::registerOnAccessStatusHandler(std::function<void(bool)> handler) {
  Value number;
  if (handler) {
    platform::MutexLock lock(mutex_);
    number = Value(nextHandler_);
    // Stored before the number is sent, because the service calls a new handler at once. Numbers
    // run 1, 2, 3; an empty handler uses none up.
    handlers_[nextHandler_++] = std::move(handler);
  }
  proxy_.sendOneWay(kRegisterOnAccessStatusHandlerSelector, {number});
}

void QMEOnAccessStatusClient::invoke(platform::xpc::Invocation invocation, platform::xpc::Reply) {
  if (invocation.selector != kOnAccessStatusHandlerSelector) return;
  std::function<void(bool)> handler;
  {
    platform::MutexLock lock(mutex_);
    auto it = handlers_.find(invocation.message.at(0).int64Value());
    if (it == handlers_.end()) return;
    // Copied out so that it runs without the lock and may itself register another handler.
    handler = it->second;
  }
  handler(invocation.message.at(1).boolValue());
}
