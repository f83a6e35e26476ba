#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/xpc/QMEServiceManagerXPCBroker.h"
#include "platform/runloop/SerialQueue.h"
#include "platform/xpc/Connection.h"

namespace foundation {

// Connects to XPC services published through the service manager: looks up
// the service's two endpoints (again every `retryDelay` seconds until that
// succeeds), connects to the service and its control channel, confirms the
// service answers and hands the service's proxy to the status handler. When
// either connection breaks the handler gets nothing (nil), both connections
// are dropped and the service is looked up again after `reconnectDelay`.
// Not shared: every user creates its own.
class QMEXPCClientHelper : public std::enable_shared_from_this<QMEXPCClientHelper> {
 public:
  // The service's proxy once it is confirmed; nothing when the connection broke.
  using StatusHandler = std::function<void(const std::optional<platform::xpc::RemoteObjectProxy>& proxy)>;
  using ErrorTextHandler = std::function<void(const std::string& error)>;

  // `init`: timers on `clock` (tests pass a manual one).
  static std::shared_ptr<QMEXPCClientHelper> create(
      std::shared_ptr<platform::Clock> clock = platform::systemClock());
  // Only through `create` (the token is private).
  struct Token {
   private:
    friend class QMEXPCClientHelper;
    Token() = default;
  };
  QMEXPCClientHelper(Token, std::shared_ptr<platform::Clock> clock);
  ~QMEXPCClientHelper();

  // Return at once; the work runs on the task queue.
  void connectService(const std::string& name, platform::xpc::Interface protocol, StatusHandler handler);
  void connectService(const std::string& name, platform::xpc::Interface protocol);
  // Waits for the task queue: closes both connections without telling the
  // status handler and forgets the handler.
  void disconnectService(const std::string& name);
  // A fresh proxy of the service's connection whose errors reach `errorHandler`
  // as text; without a connection, `errorHandler` is called before returning
  // and the answer is nothing.
  std::optional<platform::xpc::RemoteObjectProxy> remoteObjectProxyForService(const std::string& name,
                                                                              ErrorTextHandler errorHandler);

  std::uint64_t retryDelay() const { return retryDelay_; }
  std::uint64_t reconnectDelay() const { return reconnectDelay_; }
  // Set before connecting.
  void setRetryDelay(std::uint64_t seconds) { retryDelay_ = seconds; }
  void setReconnectDelay(std::uint64_t seconds) { reconnectDelay_ = seconds; }
  const QMEServiceManagerXPCBroker& broker() const { return broker_; }
  platform::SerialQueue& taskQueue() { return *taskQueue_; }
  platform::SerialQueue& statusHandlerQueue() { return *statusHandlerQueue_; }

  // For tests: whether a name has a connection record now.
  bool isConnected(const std::string& name);

 private:
  struct ConnectionRecord {
    std::shared_ptr<platform::xpc::Connection> connection;
    std::shared_ptr<platform::xpc::Connection> controlConnection;
    platform::xpc::Interface interface;
    std::uint64_t identity = 0;  // tells a record from the one that replaced it
  };

  void connectServiceInterface(const std::string& name, const platform::xpc::Interface& interface);
  void processListenerEndpoint(const platform::xpc::Endpoint& listener,
                               const platform::xpc::Endpoint& control, const std::string& name,
                               const platform::xpc::Interface& interface);
  void handleErrorForService(const std::string& name, std::uint64_t identity);
  void handOver(const std::string& name, std::uint64_t identity);
  void _disconnectService(const std::string& name);
  static void closeRecord(const ConnectionRecord& record);

  QMEServiceManagerXPCBroker broker_;
  std::map<std::string, ConnectionRecord> connections_;
  std::map<std::string, StatusHandler> statusHandlers_;
  std::uint64_t retryDelay_ = 10;
  std::uint64_t reconnectDelay_ = 1;
  std::uint64_t nextIdentity_ = 1;
  std::unique_ptr<platform::SerialQueue> taskQueue_;
  std::unique_ptr<platform::SerialQueue> statusHandlerQueue_;
};

}  // namespace foundation
