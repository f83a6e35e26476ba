#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/distobj/RemoteProtocol.h"
#include "platform/core/Mutex.h"
#include "platform/ipc/Connection.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/value/Value.h"

// Process-wide time-outs (seconds) of connections made from now on.
extern std::atomic<double> gTimeoutInterval;       // request time-out, 10.0 at start
extern std::atomic<double> gReplyTimeoutInterval;  // reply time-out, 10.0; applied when >= 0

// Attempts of one forwarded message when retrying, and the pause between them.
extern const unsigned kNumberOfAttemptsToInvoke;
extern const double kDelayBetweenAttempts;

// Name of the exception kept when no server can be reached.
inline constexpr const char* kQuarixNilProxyException = "QuarixNilProxyException";

// The root proxy of a connected server: sends the protocol's messages.
class QuarixDistantProxy {
 public:
  QuarixDistantProxy(std::shared_ptr<platform::ipc::Connection> connection, const RemoteProtocol* protocol)
      : connection_(std::move(connection)), protocol_(protocol) {}
  // Sends the message (one-way messages return at once with null).
  platform::Value invoke(const std::string& selector, const std::vector<platform::Value>& arguments) const;
  const RemoteProtocol* protocol() const { return protocol_; }
  const std::shared_ptr<platform::ipc::Connection>& connection() const { return connection_; }

 private:
  std::shared_ptr<platform::ipc::Connection> connection_;
  const RemoteProtocol* protocol_;
};

// The client-side representative of one server registered under a name.
// Callers send the server's protocol messages through `forwardInvocation`
// (subclasses wrap them in typed members); it connects lazily, survives
// server restarts and connection deaths, retries when asked to, and never
// lets a transport exception escape: a failed message answers null and
// `recentException` tells why.
//
// Threads: messages (forwardInvocation and the typed wrappers), rootProxy,
// isProxyValid and the setters come from one calling thread at a time. The
// start and connection-died notifications may arrive on any thread: they
// swap the proxy under a lock that no forwarded message holds, and the next
// message reconnects. recentException and connection may be read anywhere.
class QuarixDistantObject {
 public:
  // Reaches no server.
  QuarixDistantObject();
  // The object is left not set up (reaching no server) when the name is
  // empty or the protocol is unknown to the process.
  QuarixDistantObject(const std::string& name, const std::string& protocolName,
                      const std::optional<std::string>& startUpNotificationName);
  // Sets both process-wide time-outs to 300 seconds first.
  QuarixDistantObject(const std::string& name, const std::string& protocolName,
                      const std::optional<std::string>& startUpNotificationName, bool retryAfterException);
  // Sets only the process-wide reply time-out first.
  QuarixDistantObject(const std::string& name, const std::string& protocolName,
                      const std::optional<std::string>& startUpNotificationName, bool retryAfterException,
                      double replyTimeout);
  virtual ~QuarixDistantObject();
  QuarixDistantObject(const QuarixDistantObject&) = delete;
  QuarixDistantObject& operator=(const QuarixDistantObject&) = delete;

  // True when a proxy can be had now (connecting if needed).
  bool isProxyValid() QX_EXCLUDES(mutex_);
  std::shared_ptr<QuarixDistantProxy> rootProxy() QX_EXCLUDES(mutex_);
  void setRootProxy(std::shared_ptr<QuarixDistantProxy> proxy) QX_EXCLUDES(mutex_);

  // The server (re)started: forget proxy and connection.
  virtual void serverDidStart(const platform::Notification& notification) QX_EXCLUDES(mutex_);
  // A connection died: forget proxy and connection when it was ours.
  void connectionDidDieNotification(const platform::Notification& notification) QX_EXCLUDES(mutex_);

  // The remote protocol, as the protocol checker knows it (nullptr when not set up).
  const RemoteProtocol* poser() const { return protocol_; }
  bool respondsToSelector(const std::string& selector) const;
  bool conformsToProtocol(const std::string& protocolName) const;

  // Sends a protocol message; see the class comment. A selector outside the
  // protocol throws std::invalid_argument (a programming error) without any
  // connection attempt.
  platform::Value forwardInvocation(const std::string& selector,
                                    const std::vector<platform::Value>& arguments) QX_EXCLUDES(mutex_);

  // Connection-delegate hooks of the peer authentication.
  virtual bool connectionShouldMakeNewConnection() { return false; }
  virtual platform::Data authenticationDataForComponents();
  virtual bool authenticateComponents(const platform::Data& data);

  const std::string& protocolName() const { return remoteProtocolString_; }
  const std::string& remoteServerName() const { return remoteServerName_; }
  const std::optional<std::string>& serverDidStartNotificationName() const {
    return serverDidStartNotificationName_;
  }
  std::shared_ptr<platform::ipc::Connection> connection() QX_EXCLUDES(mutex_);
  void setConnection(std::shared_ptr<platform::ipc::Connection> connection) QX_EXCLUDES(mutex_);
  std::optional<platform::ipc::Exception> recentException() QX_EXCLUDES(mutex_);
  void setRecentException(std::optional<platform::ipc::Exception> exception) QX_EXCLUDES(mutex_);
  bool shouldPersistConnection() const { return persistConnection_; }
  void setPersistConnection(bool persist) { persistConnection_ = persist; }
  bool retryAfterException() const { return retryAfterException_; }

 protected:
  // Subclasses that override serverDidStart call this first in their
  // destructor, so no notification reaches a half-destroyed object.
  void stopObserving();

 private:
  void setUp(const std::string& name, const std::string& protocolName,
             const std::optional<std::string>& startUpNotificationName);
  void forget(bool connectionToo) QX_EXCLUDES(mutex_);

  // Guards the proxy, the connection and the recent exception; never held
  // while a message is sent or a notification is delivered.
  platform::Mutex mutex_;
  std::shared_ptr<QuarixDistantProxy> rootProxy_ QX_GUARDED_BY(mutex_);
  std::string remoteServerName_;
  std::string remoteProtocolString_;
  std::optional<std::string> serverDidStartNotificationName_;
  std::shared_ptr<platform::ipc::Connection> connection_ QX_GUARDED_BY(mutex_);
  std::optional<platform::ipc::Exception> recentException_ QX_GUARDED_BY(mutex_);
  std::atomic<bool> persistConnection_{true};
  bool retryAfterException_ = false;
  const RemoteProtocol* protocol_ = nullptr;
  bool loggerOpen_ = false;
  platform::ObserverToken startObserver_;
  platform::ObserverToken deathObserver_;
};
