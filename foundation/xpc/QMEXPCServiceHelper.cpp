/*
 * Opens listeners for named services, posts their endpoints through the broker and sets up the
 * connections that come in. A service normally has two records in one map, its own and one under
 * its control name, and public calls, broker replies and notifications all work on that map on the
 * task queue. Starting a service opens the control channel first, because both endpoints travel in
 * one post. The registered flag holds back further posts until a notification clears it or the
 * record is replaced, and callbacks that arrive late compare endpoints to see whether their record
 * is still the current one.
 */
#include "foundation/xpc/QMEXPCServiceHelper.h"

#include <chrono>

#include "foundation/extensions/ProcessInfoExtensions.h"
#include "foundation/xpc/QMEServiceManagerXPCInterfaceProtocol.h"
#include "foundation/xpc/QueueRelease.h"
#include "foundation/xpc/XpcLog.h"
#include "platform/notify/DistributedNotificationCenter.h"

namespace foundation {

using platform::Notification;
using platform::xpc::Connection;
using platform::xpc::Endpoint;
using platform::xpc::Listener;

namespace {
constexpr const char* kTag = "xpc servicehelper";
constexpr const char* kControlTag = "xpc servicehelper control";
constexpr const char* kControlErrorTag = "xpc servicehelper control unexpected error";
constexpr const char* kVerboseTag = "xpc servicehelper verbose";
constexpr const char* kErrorTag = "xpc servicehelper error";
}  // namespace

namespace {
// Holds the process's helper without ever destroying it (connections and
// replies may still reach it while the process exits), but shuts it down at
// exit. The notification centre its observers live in is made first, so it
// is destroyed only after that shutdown.
std::shared_ptr<QMEXPCServiceHelper> makeAfterCentre() {
  (void)platform::DistributedNotificationCenter::shared();
  return QMEXPCServiceHelper::create();
}

// A union does not destroy its members by itself, so ~Immortal() can shut the helper down and
// still leave the shared_ptr, and with it the object, alive.
union Immortal {
  std::shared_ptr<QMEXPCServiceHelper> helper;
  Immortal() : helper(makeAfterCentre()) {}
  ~Immortal() { helper->shutdown(); }
};
}  // namespace

std::shared_ptr<QMEXPCServiceHelper> QMEXPCServiceHelper::sharedHelper() {
  // A function-local static is initialised once, safely from any thread.
  static Immortal shared;
  return shared.helper;
}

std::shared_ptr<QMEXPCServiceHelper> QMEXPCServiceHelper::create(std::shared_ptr<platform::Clock> clock) {
  auto helper = std::make_shared<QMEXPCServiceHelper>(Token(), std::move(clock));
  // Set here and not in the constructor, because a weak pointer to the helper exists only once a
  // shared_ptr owns it. Being weak, it makes no cycle between the helper and its export.
  helper->statusExport_ =
      std::make_shared<ServiceStatusExport>(std::weak_ptr<QMEServiceStatusProtocol>(helper));
  return helper;
}

QMEXPCServiceHelper::QMEXPCServiceHelper(Token, std::shared_ptr<platform::Clock> clock) {
  initSingleton(std::move(clock));
}

void QMEXPCServiceHelper::initSingleton(std::shared_ptr<platform::Clock> clock) {
  taskQueue_ = std::make_unique<platform::SerialQueue>("com.quarix.xpc.broker.servicehelper.taskqueue",
                                                       std::move(clock));
  listeners_.clear();
  retryDelay_ = 30;
}

QMEXPCServiceHelper::~QMEXPCServiceHelper() {
  observers_.clear();
  for (auto& [name, record] : listeners_)
    if (record.listener) record.listener->invalidate();
  releaseQueue(taskQueue_);
}

// An anonymous listener has no name to look up and is reached through its endpoint, which is why
// the endpoints have to be posted. The result can be null, and both callers check for that.
std::shared_ptr<Listener> QMEXPCServiceHelper::newListener() {
  auto listener = Listener::anonymousListener();
  if (listener) listener->setDelegate(weak_from_this());
  return listener;
}

void QMEXPCServiceHelper::startService(const std::string& name, ConnectionHandler handler) {
  ServiceRecord record;
  record.connectionHandler = std::move(handler);
  // The lambda is mutable so that the record can be moved out of the capture into start().
  taskQueue_->async([weak = weak_from_this(), name, record = std::move(record)]() mutable {
    if (auto self = weak.lock())
      self->start(name, std::move(record), "Start service '" + name + "' with connection handler");
  });
}

void QMEXPCServiceHelper::startServiceWithHandlerObject(const std::string& name,
                                                        std::shared_ptr<platform::xpc::ExportedObject> object,
                                                        platform::xpc::Interface protocol) {
  // connectionHandler stays empty here, and that is how shouldAcceptNewConnection() tells a
  // service with a handler object from one with a connection handler.
  ServiceRecord record;
  record.interface = std::move(protocol);
  record.handler = std::move(object);
  taskQueue_->async([weak = weak_from_this(), name, record = std::move(record)]() mutable {
    if (auto self = weak.lock()) self->start(name, std::move(record), "Start service '" + name + "'");
  });
}

void QMEXPCServiceHelper::start(const std::string& name, ServiceRecord record, const std::string& logText) {
  // Read on the task queue, where shutdown() sets it, so a start that was still queued at shutdown
  // opens no listener.
  if (shutDown_) return;
  // Comes before the post below, which looks up the control endpoint by name. Starting "foo"
  // stores "foo.control" first and then "foo".
  startControlChannelForService(name);
  record.listener = newListener();
  if (!record.listener) {
    QME_XPC_LOG(kErrorTag, "Cannot create a listener for service '" + name + "'");
    return;
  }
  // The record is moved into the map next, so the listener is kept in a local for the steps after
  // that.
  auto listener = record.listener;
  // A record replaced here takes its listener with it: that listener is
  // closed, so it accepts nothing more.
  listeners_[name] = std::move(record);
  // The listener runs before its endpoint is posted, so a client that receives the endpoint finds
  // it already accepting. The record must be in the map by then as well, because postEndpoint()
  // checks the endpoint against it.
  listener->resume();
  postEndpoint(listener->endpoint(), name);
  // Does not wait for the post to succeed: a manager that starts later announces itself, and the
  // endpoints are posted again then.
  addNotificationObservers();
  QME_XPC_LOG(kTag, logText);
}

void QMEXPCServiceHelper::startControlChannelForService(const std::string& name) {
  const auto controlName = controlNameForService(name);
  ServiceRecord record;
  record.listener = newListener();
  if (!record.listener) {
    QME_XPC_LOG(kErrorTag, "Cannot create a listener for service '" + controlName + "'");
    return;
  }
  record.interface = serviceStatusInterface();
  // One export object serves the control channels of all services, and its answers come from
  // statusWithReply() of this helper.
  record.handler = statusExport_;
  record.controlChannel = true;
  auto listener = record.listener;
  listeners_[controlName] = std::move(record);
  listener->resume();
  QME_XPC_LOG(kControlTag, "Start control channel for service '" + name + "'");
}

void QMEXPCServiceHelper::stopService(const std::string& name) {
  taskQueue_->async([weak = weak_from_this(), name] {
    auto self = weak.lock();
    if (!self) return;
    // The control record goes first, so that the map can be empty by the time it is checked below.
    // Stopping a name without records erases nothing.
    self->stopControlChannelForService(name);
    auto it = self->listeners_.find(name);
    if (it != self->listeners_.end()) {
      if (it->second.listener) it->second.listener->invalidate();
      self->listeners_.erase(it);
    }
    // The observers serve every published service: they go only with the last one.
    if (self->listeners_.empty()) self->removeNotificationObservers();
    QME_XPC_LOG(kTag, "Stop service '" + name + "'");
  });
}

void QMEXPCServiceHelper::shutdown() {
  taskQueue_->sync([this] {
    // Set in the same queue step that empties the map, so no start can slip in between and add a
    // record.
    shutDown_ = true;
    removeNotificationObservers();
    for (auto& [name, record] : listeners_)
      if (record.listener) record.listener->invalidate();
    // With no records, whatever is still queued or arrives later (retries,
    // registration replies, connection requests) finds nothing to do.
    listeners_.clear();
  });
}

void QMEXPCServiceHelper::stopControlChannelForService(const std::string& name) {
  auto it = listeners_.find(controlNameForService(name));
  if (it != listeners_.end()) {
    if (it->second.listener) it->second.listener->invalidate();
    listeners_.erase(it);
  }
  QME_XPC_LOG(kControlTag, "Stop control channel for service '" + name + "'");
}

std::optional<Endpoint> QMEXPCServiceHelper::controlListenerEndpointForService(const std::string& name) {
  auto it = listeners_.find(controlNameForService(name));
  // A service whose control listener could not be created gives nothing here, and the caller
  // decides what that means.
  if (it == listeners_.end() || !it->second.listener) return std::nullopt;
  return it->second.listener->endpoint();
}

void QMEXPCServiceHelper::postEndpoint(const Endpoint& endpoint, const std::string& name) {
  // Suppose a post was scheduled with endpoint A and the service has been started again since, so
  // its record holds B. A differs from B, the old chain of retries ends here, and B is posted by
  // its own chain.
  auto it = listeners_.find(name);
  // A service stopped or replaced since this post was scheduled is not
  // posted: the manager would hand out a listener that is gone.
  if (it == listeners_.end() || !it->second.listener || it->second.listener->endpoint() != endpoint) return;
  // A retry can come due after another post of the same endpoint has succeeded, for instance one
  // prompted by a notification. There is nothing left to send then.
  if (it->second.registered) return;
  // A missing control endpoint is logged but does not hold back the post, and the service's own
  // endpoint goes out with an empty one beside it.
  auto control = controlListenerEndpointForService(name);
  if (!control)
    QME_XPC_LOG(kControlErrorTag, "Cannot find a control listener '" + controlNameForService(name) + "'");
  std::weak_ptr<QMEXPCServiceHelper> weak = weak_from_this();
  broker_.postListenerEndpoint(
      endpoint, control, name, [weak, endpoint, name](const std::optional<std::string>& error) {
        auto self = weak.lock();
        if (!self) return;
        if (!error) {
          self->taskQueue_->async([weak, endpoint, name] {
            auto helper = weak.lock();
            if (!helper) return;
            // The record is looked up again because the service may have been stopped or replaced
            // while the request was out. A replacement keeps its flag at false until its own post
            // is accepted.
            auto record = helper->listeners_.find(name);
            if (record != helper->listeners_.end() && record->second.listener &&
                record->second.listener->endpoint() == endpoint)
              record->second.registered = true;
          });
          return;
        }
        QME_XPC_LOG(kErrorTag, "Failed to post listener endpoint. Error: " + *error);
        // With the default of 30, a post that fails at 0 s is tried again at about 30 s. The retry
        // passes through the checks at the top of postEndpoint(), so it needs no cancelling when
        // the service stops or is registered by another post.
        self->taskQueue_->asyncAfter(std::chrono::seconds(self->retryDelay_), [weak, endpoint, name] {
          if (auto helper = weak.lock()) helper->postEndpoint(endpoint, name);
        });
      });
}

void QMEXPCServiceHelper::addNotificationObservers() {
  // Added once, however many services start.
  if (!observers_.empty()) return;
  auto& center = platform::DistributedNotificationCenter::shared();
  std::weak_ptr<QMEXPCServiceHelper> weak = weak_from_this();
  observers_.push_back(center.addObserver(platform::NotificationFilter(kServiceManagerDidStartNotification),
                                          [weak](const Notification& notification) {
                                            if (auto self = weak.lock())
                                              self->handleServiceManagerStarted(notification);
                                          }));
  observers_.push_back(
      center.addObserver(platform::NotificationFilter(kServiceRegistrationRequestNotification),
                         [weak](const Notification& notification) {
                           if (auto self = weak.lock()) self->handleServiceUpdateRequest(notification);
                         }));
}

// The tokens carry the registrations, so clearing them removes the observers. The empty vector
// also lets addNotificationObservers() register again when a service starts later.
void QMEXPCServiceHelper::removeNotificationObservers() { observers_.clear(); }

void QMEXPCServiceHelper::handleServiceManagerStarted(const Notification&) {
  taskQueue_->async([weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    QME_XPC_LOG(kTag, "Received Service Manager started notification. Re-register all listener endpoints.");
    // The endpoints are copied in a first pass and posted in a second, so no post runs while the
    // map is being walked.
    std::vector<std::pair<std::string, Endpoint>> posts;
    for (auto& [name, record] : self->listeners_) {
      // Control channels go with their service; a service whose own name
      // happens to end in "control" is posted like any other.
      if (record.controlChannel || !record.listener) continue;
      // Without this, postEndpoint() would return early for a service that was registered before,
      // and the restarted manager would not get its endpoint.
      record.registered = false;
      posts.emplace_back(name, record.listener->endpoint());
    }
    for (const auto& [name, endpoint] : posts) self->postEndpoint(endpoint, name);
  });
}

void QMEXPCServiceHelper::handleServiceUpdateRequest(const Notification& notification) {
  // A notification without the key gives an empty name, which is looked up like any other and
  // ignored when no record has it.
  const auto* requested = notification.userInfo.find(kRegistrationRequestNameKey);
  const std::string name = requested ? requested->stringValue() : std::string();
  taskQueue_->async([weak = weak_from_this(), name] {
    auto self = weak.lock();
    if (!self) return;
    auto it = self->listeners_.find(name);
    if (it == self->listeners_.end() || !it->second.listener) return;
    QME_XPC_LOG(kTag, "Received service update request for '" + name + "'");
    // The manager is asking again, so an earlier success must not stop this post.
    it->second.registered = false;
    self->postEndpoint(it->second.listener->endpoint(), name);
  });
}

// The answer is fixed, since being able to reply at all is what the client wants to know.
void QMEXPCServiceHelper::statusWithReply(std::function<void(bool)> reply) {
  if (reply) reply(true);
}

bool QMEXPCServiceHelper::shouldAcceptNewConnection(Listener& listener,
                                                    const std::shared_ptr<Connection>& connection) {
  // Stays false when no record owns the listener, for instance after its service was stopped, and
  // the connection is then refused.
  bool answer = false;
  taskQueue_->sync([&] {
    for (auto& [key, record] : listeners_) {
      // Records are matched by the listener object because the delegate call brings no service
      // name. The listener of a replaced record matches nothing.
      if (record.listener.get() != &listener) continue;
      const std::string& name = key;  // a structured binding cannot be captured by every compiler
      const pid_t pid = connection->processIdentifier();
      // The process lookup feeds the log only, and an error there does not change the answer.
      NSProcessInfoExtensions::processInfoForPid(
          pid, [&](pid_t, uid_t realUid, uid_t, const std::optional<std::string>&,
                   const std::optional<std::string>& error) {
            if (error) {
              QME_XPC_LOG(kErrorTag, "Error to get process information for pid: " + std::to_string(pid));
              return;
            }
            const auto user = NSProcessInfoExtensions::posixNameForUid(realUid);
            QME_XPC_LOG(kTag, "Received a new connection from pid: " + std::to_string(pid) +
                                  ", username: " + user.value_or("(null)") + ", for service: '" + name + "'");
          });
      if (record.connectionHandler) {
        QME_XPC_LOG(kVerboseTag, "Found a connection handler for service '" + name + "'");
        // The handler's answer is passed on as it is, and resuming the connection is left to the
        // handler.
        answer = record.connectionHandler(connection);
      } else {
        // The interface and the object are set before resume(), so the first message already finds
        // them. Control channels take this branch too, with the status export as their object.
        if (record.interface) connection->setExportedInterface(*record.interface);
        connection->setExportedObject(record.handler);
        connection->resume();
        answer = true;
      }
      break;
    }
  });
  return answer;
}

// Control names are included: with only "foo" started, the result is "foo" followed by
// "foo.control", in the map's sorted order.
std::vector<std::string> QMEXPCServiceHelper::recordNames() {
  std::vector<std::string> names;
  taskQueue_->sync([&] {
    for (const auto& [name, record] : listeners_) names.push_back(name);
  });
  return names;
}

// False for an unknown name as well as for a service whose post has not been accepted yet.
bool QMEXPCServiceHelper::isRegistered(const std::string& name) {
  bool registered = false;
  taskQueue_->sync([&] {
    auto it = listeners_.find(name);
    registered = it != listeners_.end() && it->second.registered;
  });
  return registered;
}

// Control names work here too, because they are keys of the same map.
std::optional<Endpoint> QMEXPCServiceHelper::endpointForService(const std::string& name) {
  std::optional<Endpoint> endpoint;
  taskQueue_->sync([&] {
    auto it = listeners_.find(name);
    if (it != listeners_.end() && it->second.listener) endpoint = it->second.listener->endpoint();
  });
  return endpoint;
}

}  // namespace foundation
