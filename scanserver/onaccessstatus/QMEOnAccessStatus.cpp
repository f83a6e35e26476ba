/*
 * Keeps the set of running interception channels, reduces it to one on/off status and tells
 * clients when that status flips. Channel threads change the map under its lock and queue an
 * announcement; the serial queue then posts the distributed notification and calls the handlers of
 * each live session. A session is created for each accepted connection, answers status questions
 * directly and puts handler registrations on that same queue. Sessions and the status object refer
 * to each other weakly, so either may go first. Where locks nest, the session list's lock is taken
 * before a session's own.
 */
#include "scanserver/onaccessstatus/QMEOnAccessStatus.h"

#include <algorithm>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "scanserver/onaccessstatus/QMEOnAccessStatusProtocol.h"

using platform::MutexLock;
using platform::Value;

std::shared_ptr<QMEOnAccessStatus> QMEOnAccessStatus::sharedStatus() {
  static const auto shared = create(foundation::QMEXPCServiceHelper::sharedHelper());
  return shared;
}

std::shared_ptr<QMEOnAccessStatus> QMEOnAccessStatus::create(
    std::shared_ptr<foundation::QMEXPCServiceHelper> helper) {
  return std::make_shared<QMEOnAccessStatus>(Token(), std::move(helper));
}

QMEOnAccessStatus::QMEOnAccessStatus(Token, std::shared_ptr<foundation::QMEXPCServiceHelper> helper)
    : helper_(std::move(helper)) {}

void QMEOnAccessStatus::start() {
  // The callback holds the object weakly, so a started service does not keep it alive; once it is
  // gone, new connections are answered with false.
  std::weak_ptr<QMEOnAccessStatus> weak = weak_from_this();
  helper_->startService(kOnAccessStatusServiceName, [weak](const auto& connection) {
    auto self = weak.lock();
    return self && self->acceptConnection(connection);
  });
}

void QMEOnAccessStatus::stop() { helper_->stopService(kOnAccessStatusServiceName); }

bool QMEOnAccessStatus::acceptConnection(const std::shared_ptr<platform::xpc::Connection>& connection) {
  quarix_diagnostics("onaccess", "Creating new session to manage on-access status propagation");
  auto session = std::make_shared<QMEstatusSession>(weak_from_this(), connection);
  {
    MutexLock lock(sessionsMutex_);
    // The raw address is kept beside the weak pointer because a session removes itself from its
    // destructor, when its weak pointer can no longer be locked and only the address still
    // identifies it.
    sessions_.emplace_back(session.get(), session);
  }
  connection->setExportedInterface(onAccessStatusInterface());
  connection->setExportedObject(session);
  connection->setRemoteObjectInterface(onAccessStatusHandlerInterface());
  // Resumed last, so that the session is listed and exported before the first message can arrive.
  connection->resume();
  return true;
}

// An empty map gives false. Entries are only ever stored as true and are erased when the channel
// stops, so this amounts to asking whether a channel is left.
bool QMEOnAccessStatus::statusLocked() {
  return std::any_of(statusMap_.begin(), statusMap_.end(), [](const auto& entry) { return entry.second; });
}

void QMEOnAccessStatus::interceptEnabled(int channel) {
  MutexLock lock(mapMutex_);
  // The status is taken before the change to detect a flip: with channel 3 running, enabling 4, or
  // 3 again, finds it already on and announces nothing.
  const bool before = statusLocked();
  statusMap_[channel] = true;
  // Queued under the lock, so announcements keep the order of the changes.
  if (!before) announce(true);
}

void QMEOnAccessStatus::interceptDisabled(int channel) {
  MutexLock lock(mapMutex_);
  const bool before = statusLocked();
  statusMap_.erase(channel);
  // Erasing an unknown channel changes nothing and announces nothing. With 3 and 4 running,
  // stopping 3 leaves the status on; stopping 4 then announces false.
  if (before && !statusLocked()) announce(false);
}

bool QMEOnAccessStatus::onAccessStatus() {
  MutexLock lock(mapMutex_);
  return statusLocked();
}

void QMEOnAccessStatus::announce(bool enabled) {
  std::weak_ptr<QMEOnAccessStatus> weak = weak_from_this();
  // The task carries the value of its own change instead of reading the status later, so a quick
  // on and off is still announced as true, then false.
  queue_.async([weak, enabled] {
    try {
      if (auto self = weak.lock()) self->postStatusChange(enabled);
    } catch (const std::exception& error) {
      quarix_diagnostics("onaccess", "announcing on-access status change failed: %s", error.what());
    }
  });
}

void QMEOnAccessStatus::postStatusChange(bool enabled) {
  quarix_diagnostics("onaccess", "announcing on-access status change: %d", enabled ? 1 : 0);
  platform::DistributedNotificationCenter::shared().post(
      kOnAccessStatusNotification, {},
      Value(platform::Dictionary{{kOnAccessStatusEnabledKey, Value(enabled)}}));
  // Declared before the lock so that it is destroyed after it, even if a notify throws: a
  // session's destructor calls removeSession, which takes the same lock.
  std::vector<std::shared_ptr<QMEstatusSession>> live;
  MutexLock lock(sessionsMutex_);
  for (auto& [address, session] : sessions_)
    if (auto held = session.lock()) live.push_back(std::move(held));
  for (auto& session : live) session->notify(enabled);
  // The sessions held here may be the last references: they go (and remove
  // themselves) only after the lock is released.
  lock.unlock();
}

void QMEOnAccessStatus::removeSession(const QMEstatusSession* session) {
  quarix_diagnostics("onaccess", "Removing on-access notification session");
  MutexLock lock(sessionsMutex_);
  std::erase_if(sessions_, [session](const auto& entry) { return entry.first == session; });
}

std::size_t QMEOnAccessStatus::sessionCount() {
  MutexLock lock(sessionsMutex_);
  return sessions_.size();
}

QMEstatusSession::QMEstatusSession(std::weak_ptr<QMEOnAccessStatus> delegate,
                                   std::weak_ptr<platform::xpc::Connection> connection)
    : delegate_(std::move(delegate)), connection_(std::move(connection)) {}

QMEstatusSession::~QMEstatusSession() {
  // If the status object has already gone, its list went with it and there is nothing to remove.
  if (auto delegate = delegate_.lock()) delegate->removeSession(this);
}

void QMEstatusSession::invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) {
  auto delegate = delegate_.lock();
  if (invocation.selector == kReceiveOnAccessStatusSelector) {
    // Without a delegate the answer is NO, so the client still gets its reply.
    reply.send({Value(delegate && delegate->onAccessStatus())});
  } else if (invocation.selector == kRegisterOnAccessStatusHandlerSelector) {
    const auto& handler = invocation.message.at(0);
    if (handler.isNull() || !delegate) return;  // a nil handler is ignored
    quarix_diagnostics("onaccess", "registered on-access status handler");
    // Kept and called on the announcement queue, so its first call is never
    // overtaken by an announcement made before it.
    std::weak_ptr<QMEstatusSession> weak = weak_from_this();
    std::weak_ptr<QMEOnAccessStatus> weakDelegate = delegate;
    const auto number = handler.int64Value();
    delegate->announcementQueue().async([weak, weakDelegate, number] {
      auto self = weak.lock();
      auto owner = weakDelegate.lock();
      // Either side may have gone while the task waited in the queue; the registration is then
      // dropped.
      if (!self || !owner) return;
      try {
        {
          MutexLock lock(self->mutex_);
          self->handlers_.push_back(number);
        }
        // The status is read when the task runs, not when the client asked. If a change to YES is
        // queued behind this task, the handler hears YES here and YES again from the announcement.
        self->call(number, owner->onAccessStatus());
      } catch (const std::exception& error) {
        quarix_diagnostics("onaccess", "registering on-access status handler failed: %s", error.what());
      }
    });
  }
}

void QMEstatusSession::notify(bool enabled) {
  // The lock is held while sending, so call() must not take it. Sending does not wait for the
  // client, which keeps this short. A number registered twice is called twice.
  MutexLock lock(mutex_);
  for (auto handler : handlers_) {
    quarix_diagnostics("onaccess", "sending push notification to on-access status handler");
    call(handler, enabled);
  }
}

void QMEstatusSession::call(std::int64_t handler, bool enabled) {
  // A remote block: the message is sent and not waited for.
  if (auto connection = connection_.lock())
    connection->remoteObjectProxy().sendOneWay(kOnAccessStatusHandlerSelector,
                                               {Value(handler), Value(enabled)});
}
