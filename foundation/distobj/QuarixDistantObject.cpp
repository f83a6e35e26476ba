/*
 * Forwards protocol messages to a named server, connecting on first use and reconnecting after
 * failures. A message goes from forwardInvocation through rootProxy, which reuses or builds the
 * connection, to QuarixDistantProxy::invoke, which sends it one-way or waits for the reply.
 * Transport failures end up in recentException_ instead of reaching the caller. Notifications may
 * drop the proxy and connection from other threads, so these fields are swapped under mutex_,
 * while connecting, sending and invalidating happen outside it.
 */
#include "foundation/distobj/QuarixDistantObject.h"

#include <stdexcept>
#include <thread>

#include "foundation/distobj/PeerAuthentication.h"
#include "foundation/logger/Logger.h"
#include "platform/notify/DistributedNotificationCenter.h"

// Atomic because constructors write these while another object's rootProxy may be reading them on
// a different thread.
std::atomic<double> gTimeoutInterval{10.0};
std::atomic<double> gReplyTimeoutInterval{10.0};
const unsigned kNumberOfAttemptsToInvoke = 5;
const double kDelayBetweenAttempts = 0.5;

namespace ipc = platform::ipc;
using platform::Value;

Value QuarixDistantProxy::invoke(const std::string& selector, const std::vector<Value>& arguments) const {
  // A one-way message yields null whatever the server does with it, so its null says nothing about
  // the outcome.
  if (protocol_ && protocol_->isOneWay(selector)) {
    connection_->callOneWay(selector, arguments);
    return Value();
  }
  return connection_->call(selector, arguments);
}

QuarixDistantObject::QuarixDistantObject() { setUp("", "", std::nullopt); }

QuarixDistantObject::QuarixDistantObject(const std::string& name, const std::string& protocolName,
                                         const std::optional<std::string>& startUpNotificationName) {
  setUp(name, protocolName, startUpNotificationName);
}

QuarixDistantObject::QuarixDistantObject(const std::string& name, const std::string& protocolName,
                                         const std::optional<std::string>& startUpNotificationName,
                                         bool retryAfterException) {
  // These assignments are process-wide: connections that other objects make later get the longer
  // limits too. They precede setUp and take effect even if the name or protocol is then rejected.
  gTimeoutInterval = 300.0;
  gReplyTimeoutInterval = 300.0;
  retryAfterException_ = retryAfterException;
  setUp(name, protocolName, startUpNotificationName);
}

QuarixDistantObject::QuarixDistantObject(const std::string& name, const std::string& protocolName,
                                         const std::optional<std::string>& startUpNotificationName,
                                         bool retryAfterException, double replyTimeout) {
  gReplyTimeoutInterval = replyTimeout;
  retryAfterException_ = retryAfterException;
  setUp(name, protocolName, startUpNotificationName);
}

void QuarixDistantObject::setUp(const std::string& name, const std::string& protocolName,
                                const std::optional<std::string>& startUpNotificationName) {
  const RemoteProtocol* protocol = findRemoteProtocol(protocolName);
  // Leaving here keeps protocol_ null, which makes rootProxy return nullptr and respondsToSelector
  // answer false. No logger is opened and no observer is registered.
  if (name.empty() || !protocol) return;  // as allocated: reaches no server
  quarixlogger_open("Quarix Distant Object", "com.quarix.deskguard.libQuarixDistantObject");
  // Lets the destructor close the logger only if this object opened it.
  loggerOpen_ = true;
  remoteServerName_ = name;
  remoteProtocolString_ = protocolName;
  serverDidStartNotificationName_ = startUpNotificationName;
  protocol_ = protocol;
  if (startUpNotificationName && !startUpNotificationName->empty()) {
    startObserver_ = platform::DistributedNotificationCenter::shared().addObserver(
        platform::NotificationFilter(*startUpNotificationName),
        [this](const platform::Notification& notification) { serverDidStart(notification); });
  }
  // The filter names no sender, so deaths of other objects' connections arrive as well; the
  // handler sorts them out.
  deathObserver_ = platform::NotificationCenter::local().addObserver(
      platform::NotificationFilter(ipc::kConnectionDidDieNotification),
      [this](const platform::Notification& notification) { connectionDidDieNotification(notification); });
}

QuarixDistantObject::~QuarixDistantObject() {
  // The observers hold a bare this, so they must go before the members they touch are destroyed.
  stopObserving();
  if (loggerOpen_) quarixlogger_close();
  // A one-way message sent last still reaches the server before we go.
  if (auto connection = this->connection()) connection->release();
}

void QuarixDistantObject::stopObserving() {
  startObserver_.remove();
  deathObserver_.remove();
}

// Drops the proxy and, if asked, the connection. The connection is moved out under the lock and
// invalidated after it is released, so that a death notification this might cause can take mutex_
// without deadlock.
void QuarixDistantObject::forget(bool connectionToo) {
  std::shared_ptr<ipc::Connection> dropped;
  {
    platform::MutexLock lock(mutex_);
    rootProxy_.reset();
    if (connectionToo) dropped = std::move(connection_);
  }
  if (dropped) dropped->invalidate();
}

bool QuarixDistantObject::isProxyValid() { return rootProxy() != nullptr; }

// Returns the current proxy while its connection is usable, otherwise builds a new pair. The null
// check on protocol_ comes after that, so a proxy given through setRootProxy works even on an
// object that was not set up.
std::shared_ptr<QuarixDistantProxy> QuarixDistantObject::rootProxy() {
  std::shared_ptr<QuarixDistantProxy> proxy;
  {
    platform::MutexLock lock(mutex_);
    proxy = rootProxy_;
  }
  // A connection found dead (and announced, which makes us forget it) is
  // replaced here. Finding it dead costs nothing until it has hung up: the
  // send of the next call notices, before the server received anything, and
  // forwardInvocation then comes back here as if it had been checked first.
  if (proxy && !proxy->connection()->isInvalidated()) return proxy;
  if (!protocol_) return nullptr;

  forget(true);
  ipc::ConnectionOptions options;
  // Time-outs are read here, at connect time; a later change affects the next connection, not this
  // one.
  options.requestTimeout = std::chrono::duration<double>(gTimeoutInterval.load());
  const double reply = gReplyTimeoutInterval.load();
  // A negative setting leaves the connection's own default: wait for as long
  // as the server lives (its death still ends the wait).
  options.replyTimeout = std::chrono::duration<double>(reply >= 0 ? reply : 1e9);
  // Both hooks are virtual, so a subclass can send another token or judge the server's
  // differently.
  options.authentication.ownData = authenticationDataForComponents();
  options.authentication.accept = [this](const std::vector<std::uint8_t>& data) {
    return authenticateComponents(data);
  };
  auto connection = ipc::Connection::connect(remoteServerName_, std::move(options));
  if (!connection) {
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Unable to establish a valid connection to the vended object");
    return nullptr;
  }
  proxy = std::make_shared<QuarixDistantProxy>(connection, protocol_);
  // Proxy and connection are published under one lock, so other threads see them change together.
  // The caller's proxy shares ownership of the connection, which stays allocated even if a
  // notification clears the fields right after.
  platform::MutexLock lock(mutex_);
  connection_ = std::move(connection);
  rootProxy_ = proxy;
  return proxy;
}

void QuarixDistantObject::setRootProxy(std::shared_ptr<QuarixDistantProxy> proxy) {
  platform::MutexLock lock(mutex_);
  rootProxy_ = std::move(proxy);
}

void QuarixDistantObject::serverDidStart(const platform::Notification&) { forget(true); }

void QuarixDistantObject::connectionDidDieNotification(const platform::Notification& notification) {
  std::shared_ptr<ipc::Connection> dropped;
  {
    platform::MutexLock lock(mutex_);
    // Compares addresses to pick out our own connection. A repeated notification finds connection_
    // already empty and returns.
    if (!connection_ || notification.sender != connection_.get()) return;
    rootProxy_.reset();
    dropped = std::move(connection_);
  }
  dropped->invalidate();
}

bool QuarixDistantObject::respondsToSelector(const std::string& selector) const {
  return protocol_ && protocol_->contains(selector);
}

bool QuarixDistantObject::conformsToProtocol(const std::string& protocolName) const {
  // The protocol_ test matters for an object not set up: its stored name is empty and would
  // otherwise match an empty argument.
  return protocol_ && protocolName == remoteProtocolString_;
}

Value QuarixDistantObject::forwardInvocation(const std::string& selector,
                                             const std::vector<Value>& arguments) {
  // Cleared first, so that a null result with no recent exception means the server really answered
  // null or the message was one-way.
  setRecentException(std::nullopt);
  if (!respondsToSelector(selector))
    throw std::invalid_argument("-[QuarixDistantObject " + selector +
                                "]: unrecognized selector sent to instance");
  Value result;
  bool foundDead = false;
  for (unsigned attempt = 1;; ++attempt) {
    try {
      auto proxy = rootProxy();
      // Turned into an exception so that an unreachable server takes the same retry path as a
      // failed send.
      if (!proxy) throw ipc::Exception(kQuarixNilProxyException, "");
      result = proxy->invoke(selector, arguments);
      break;
    } catch (const ipc::Exception& exception) {
      if (exception.nothingSent() && !foundDead) {
        // The connection had died before the call: it was never made. A new
        // connection takes it, as when a check before sending finds it dead.
        foundDead = true;
        forget(true);
        // Cancels the loop's increment, so this pass is not counted: attempt 1 drops to 0 and
        // comes back as 1. foundDead allows this once per message, which keeps repeated dead
        // connections from looping forever.
        --attempt;
        continue;
      }
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "An exception was encountered while messaging the server: %s.",
                 exception.name().c_str());
      // Clearing the proxy is enough to force a reconnect: rootProxy then finds none and drops the
      // old connection itself.
      forget(false);
      // With retrying on, attempts 1 to 4 each pause 0.5 s and try again, 2 s of pauses in total,
      // and the fifth failure is kept. With it off, the first counted failure ends the message.
      if (attempt >= kNumberOfAttemptsToInvoke || !retryAfterException_) {
        setRecentException(exception);
        result = Value();
        break;
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(kDelayBetweenAttempts));
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Attempting a retry of the DO call. Retry #%d.",
                 static_cast<int>(attempt));
    }
  }
  // Reached after success and after a kept failure alike, so a non-persistent object holds no
  // connection between messages.
  if (!shouldPersistConnection()) forget(true);
  return result;
}

// Mirror image of the server's authenticator: the client sends the system token and expects the
// client token back.
platform::Data QuarixDistantObject::authenticationDataForComponents() { return systemProfileData(); }

bool QuarixDistantObject::authenticateComponents(const platform::Data& data) {
  return data == clientProfileData();
}

std::shared_ptr<ipc::Connection> QuarixDistantObject::connection() {
  platform::MutexLock lock(mutex_);
  // The caller gets shared ownership, so the connection object survives being dropped here, though
  // it may be invalidated by then.
  return connection_;
}

void QuarixDistantObject::setConnection(std::shared_ptr<ipc::Connection> connection) {
  platform::MutexLock lock(mutex_);
  connection_ = std::move(connection);
}

std::optional<ipc::Exception> QuarixDistantObject::recentException() {
  platform::MutexLock lock(mutex_);
  return recentException_;
}

void QuarixDistantObject::setRecentException(std::optional<ipc::Exception> exception) {
  platform::MutexLock lock(mutex_);
  recentException_ = std::move(exception);
}
