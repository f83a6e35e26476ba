/*
 * Delivers queued calls to the quarantine service strictly one after another. Queuing an entry, or
 * the service connecting, schedules a pass on the serial queue; the pass sends the first entry and
 * blocks that queue until the call is answered or fails. An answer removes the entry and the pass
 * goes on, while a failure leaves it first and schedules another pass after a pause. The mutex
 * guards the entries, the connection state and the pause, and is never held while an entry is
 * being sent.
 */
#include "scanserver/scanprotocol/QMEQMDeliveryQueue.h"

#include <exception>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/xpc/QueueRelease.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"

using platform::MutexLock;

// One call to the service: answered or failed, once.
struct QMEQMDeliveryQueue::Call {
  platform::Mutex mutex;
  platform::CondVar cond;
  bool done QX_GUARDED_BY(mutex) = false;
  bool failed QX_GUARDED_BY(mutex) = false;

  void finish(bool failure) QX_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    // The first outcome wins: an error that arrives after the answer, or the reverse, changes
    // nothing.
    if (done) return;
    done = true;
    failed = failure;
    cond.notifyAll();
  }
  // Waits without a limit: one call is outstanding until it ends.
  bool wait() QX_EXCLUDES(mutex) {
    MutexLock lock(mutex);
    while (!done) cond.wait(mutex);
    return !failed;
  }
};

std::shared_ptr<QMEQMDeliveryQueue> QMEQMDeliveryQueue::create(
    std::shared_ptr<foundation::QMEXPCClientHelper> helper, std::shared_ptr<platform::Clock> clock,
    std::string tag, std::function<void()> emptied) {
  // make_shared needs a public constructor; the Token, which only this class can make, still keeps
  // others from using it.
  auto delivery = std::make_shared<QMEQMDeliveryQueue>(Token(), std::move(helper), std::move(clock),
                                                       std::move(tag), std::move(emptied));
  // Connecting has to wait until the shared_ptr exists, because weak_from_this() yields nothing
  // usable inside the constructor.
  delivery->start();
  return delivery;
}

QMEQMDeliveryQueue::QMEQMDeliveryQueue(Token, std::shared_ptr<foundation::QMEXPCClientHelper> helper,
                                       std::shared_ptr<platform::Clock> clock, std::string tag,
                                       std::function<void()> emptied)
    : clientHelper_(std::move(helper)),
      clock_(std::move(clock)),
      tag_(std::move(tag)),
      emptied_(std::move(emptied)),
      queue_(std::make_unique<platform::SerialQueue>("com.quarix.threatreport", clock_)) {}

QMEQMDeliveryQueue::~QMEQMDeliveryQueue() {
  // The last reference may be the one a running pass holds, so the destructor can run on the
  // serial queue itself.
  clientHelper_->disconnectService(kQuarantineServiceName);
  foundation::releaseQueue(queue_);
}

void QMEQMDeliveryQueue::start() {
  // A weak reference, so that a connection callback held by the helper does not keep this object
  // alive.
  std::weak_ptr<QMEQMDeliveryQueue> weak = weak_from_this();
  clientHelper_->connectService(kQuarantineServiceName, qmSessionInterface(),
                                [weak](const std::optional<platform::xpc::RemoteObjectProxy>& proxy) {
                                  if (auto self = weak.lock()) self->setAvailable(proxy.has_value());
                                });
}

void QMEQMDeliveryQueue::setAvailable(bool available) {
  {
    MutexLock lock(mutex_);
    qmAvailable_ = available;
  }
  // Whatever was queued while the service was away goes now.
  if (available) deliver();
}

void QMEQMDeliveryQueue::queue(Sender entry) {
  {
    MutexLock lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  deliver();
}

void QMEQMDeliveryQueue::deliver() {
  std::weak_ptr<QMEQMDeliveryQueue> weak = weak_from_this();
  queue_->async([weak] {
    if (auto self = weak.lock()) self->pass();
  });
}

void QMEQMDeliveryQueue::completeCurrent() {
  MutexLock lock(mutex_);
  // The queue may be empty here, as the method is public and can be called without an entry under
  // way.
  if (!entries_.empty()) entries_.pop_front();
}

std::size_t QMEQMDeliveryQueue::queuedCount() const {
  MutexLock lock(mutex_);
  return entries_.size();
}

bool QMEQMDeliveryQueue::qmAvailable() const {
  MutexLock lock(mutex_);
  return qmAvailable_;
}

bool QMEQMDeliveryQueue::retryPending() const {
  MutexLock lock(mutex_);
  return retryAt_.has_value();
}

void QMEQMDeliveryQueue::pass() {
  try {
    for (;;) {
      Sender entry;
      {
        MutexLock lock(mutex_);
        // Nothing is lost by stopping here: setAvailable(true) starts a new pass when the service
        // returns.
        if (!qmAvailable_) return;
        if (entries_.empty()) {
          // Unlocked first, so that the callback may call queue() or queuedCount() without
          // blocking on this mutex.
          lock.unlock();
          if (emptied_) emptied_();
          return;
        }
        // A pause after a failed call is under way; its own pass follows.
        if (retryAt_ && clock_->now() < *retryAt_) return;
        // Reached only without a pause or after its end. With a failure at time t, a pass started
        // by queue() at t + 0.2 s returns above, and the one at t + 0.5 s goes on.
        retryAt_.reset();
        // Copied, not moved: the entry must stay first in the queue so that it can be sent again
        // if the call fails.
        entry = entries_.front();
      }
      if (!send(entry)) {
        {
          MutexLock lock(mutex_);
          // Set before the delayed pass is scheduled, so that pass does not find its own pause
          // still running.
          retryAt_ = clock_->now() + kRetryDelay;
        }
        std::weak_ptr<QMEQMDeliveryQueue> weak = weak_from_this();
        queue_->asyncAfter(kRetryDelay, [weak] {
          if (auto self = weak.lock()) self->pass();
        });
        return;
      }
    }
  } catch (const std::exception& error) {
    quarix_diagnostics(tag_.c_str(), "sending to QuarixServer failed: %s", error.what());
  }
}

bool QMEQMDeliveryQueue::send(const Sender& entry) {
  // Shared with both callbacks, since one of them may still run after send() has returned.
  auto call = std::make_shared<Call>();
  // The error handler gets its own copy of the tag because it may outlive this object.
  const std::string tag = tag_;
  auto remote = clientHelper_->remoteObjectProxyForService(kQuarantineServiceName,
                                                           [call, tag](const std::string& error) {
                                                             quarix_diagnostics(
                                                                 tag.c_str(),
                                                                 "Failed to communicate with QuarixServer: %s",
                                                                 error.c_str());
                                                             call->finish(true);
                                                           });
  if (remote) {
    std::weak_ptr<QMEQMDeliveryQueue> weak = weak_from_this();
    entry(*remote, [weak, call] {
      // The entry must be removed before the wait ends. The other way round, the pass could wake,
      // find the same entry still first and send it twice.
      if (auto self = weak.lock()) self->completeCurrent();
      call->finish(false);
    });
  }
  // Blocks the serial queue until one of the callbacks calls finish(). Without a proxy only the
  // error handler can do that.
  return call->wait();
}
