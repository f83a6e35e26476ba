#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/xpc/QMEServiceManagerXPCBroker.h"
#include "foundation/xpc/QMEServiceStatusProtocol.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runloop/SerialQueue.h"
#include "platform/xpc/Listener.h"

namespace foundation {

// Publishes the named XPC services of a process: for each, a service listener
// and a control listener ("<name>.control", answering the status protocol),
// whose endpoints are posted to the service manager, again after every
// failure (every `retryDelay` seconds) and whenever the manager restarts or
// asks for them. One per process (`sharedHelper`); tests make their own.
// The shared one is never destroyed, so its task queue would run on while
// the process exits: daemons call `shutdown` at the end of their run, and
// the process's exit does it too, before the notification centre goes.
class QMEXPCServiceHelper : public QMEServiceStatusProtocol,
                            public platform::xpc::ListenerDelegate,
                            public std::enable_shared_from_this<QMEXPCServiceHelper> {
 public:
  // Called on the task queue for each new connection, not yet resumed: set it
  // up, resume it and answer true, or answer false to refuse it.
  using ConnectionHandler = std::function<bool(const std::shared_ptr<platform::xpc::Connection>&)>;

  static std::shared_ptr<QMEXPCServiceHelper> sharedHelper();
  // A helper of its own (tests), its timers on `clock`.
  static std::shared_ptr<QMEXPCServiceHelper> create(
      std::shared_ptr<platform::Clock> clock = platform::systemClock());
  // Only through `create` (the token is private).
  struct Token {
   private:
    friend class QMEXPCServiceHelper;
    Token() = default;
  };
  QMEXPCServiceHelper(Token, std::shared_ptr<platform::Clock> clock);
  ~QMEXPCServiceHelper() override;

  // Both return at once; the work runs on the task queue.
  void startService(const std::string& name, ConnectionHandler handler);
  void startServiceWithHandlerObject(const std::string& name,
                                     std::shared_ptr<platform::xpc::ExportedObject> object,
                                     platform::xpc::Interface protocol);
  void stopService(const std::string& name);
  // Ends the helper's work for good: every service stops (listeners closed,
  // notification observers removed) and no service starts any more. Waits
  // for the task queue's current work, so once it returns the queue touches
  // nothing of the process's. Any thread; again is harmless.
  void shutdown();

  void statusWithReply(std::function<void(bool)> reply) override;
  bool shouldAcceptNewConnection(platform::xpc::Listener& listener,
                                 const std::shared_ptr<platform::xpc::Connection>& connection) override;

  std::uint64_t retryDelay() const { return retryDelay_; }
  // Set before starting services.
  void setRetryDelay(std::uint64_t seconds) { retryDelay_ = seconds; }
  platform::SerialQueue& taskQueue() { return *taskQueue_; }
  const QMEServiceManagerXPCBroker& broker() const { return broker_; }

  // What the task queue holds, for tests: the names with records, and
  // whether a name's record is marked registered.
  std::vector<std::string> recordNames();
  bool isRegistered(const std::string& name);
  std::optional<platform::xpc::Endpoint> endpointForService(const std::string& name);

  static std::string controlNameForService(const std::string& name) { return name + "." + "control"; }

 private:
  struct ServiceRecord {
    std::shared_ptr<platform::xpc::Listener> listener;
    ConnectionHandler connectionHandler;
    std::optional<platform::xpc::Interface> interface;
    std::shared_ptr<platform::xpc::ExportedObject> handler;
    bool registered = false;
    bool controlChannel = false;
  };

  void initSingleton(std::shared_ptr<platform::Clock> clock);

  void start(const std::string& name, ServiceRecord record, const std::string& logText);
  void startControlChannelForService(const std::string& name);
  void stopControlChannelForService(const std::string& name);
  std::optional<platform::xpc::Endpoint> controlListenerEndpointForService(const std::string& name);
  void postEndpoint(const platform::xpc::Endpoint& endpoint, const std::string& name);
  void addNotificationObservers();
  void removeNotificationObservers();
  void handleServiceManagerStarted(const platform::Notification& notification);
  void handleServiceUpdateRequest(const platform::Notification& notification);
  std::shared_ptr<platform::xpc::Listener> newListener();

  std::map<std::string, ServiceRecord> listeners_;
  std::unique_ptr<platform::SerialQueue> taskQueue_;
  QMEServiceManagerXPCBroker broker_;
  std::uint64_t retryDelay_ = 30;
  std::shared_ptr<ServiceStatusExport> statusExport_;
  std::vector<platform::ObserverToken> observers_;
  bool shutDown_ = false;  // task queue only
};

}  // namespace foundation
