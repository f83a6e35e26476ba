#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/core/Mutex.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/SerialQueue.h"
#include "platform/xpc/Connection.h"

// What the scan daemon and the scan agent send to the outside quarantine and
// report service "com.quarix.qm": a queue of calls, sent in order, one at a
// time, from the serial queue "com.quarix.threatreport", whenever the service
// is connected (every new connection starts a delivery pass). An entry
// leaves the queue only once the service has answered it (any answer, NO
// included); after a failed call it stays first and is sent again after a
// pause of 0.5 s (never in a tight loop while the service still counts as
// connected), or once the service is back.
//
// Any thread may queue; the passes run on the serial queue, and so does the
// `emptied` callback.
class QMEQMDeliveryQueue : public std::enable_shared_from_this<QMEQMDeliveryQueue> {
 public:
  // The pause before a failed entry is sent again.
  static constexpr std::chrono::milliseconds kRetryDelay{500};

  // One entry: makes its call over the service's proxy and calls `answered`
  // once the service has answered it.
  using Sender = std::function<void(const platform::xpc::RemoteObjectProxy& proxy, std::function<void()> answered)>;

  // Connects through `helper` at once. `tag`: of the queue's diagnostics
  // lines; `emptied`: told whenever a pass finds the queue empty while the
  // service is connected (may be empty).
  static std::shared_ptr<QMEQMDeliveryQueue> create(std::shared_ptr<foundation::QMEXPCClientHelper> helper,
                                                    std::shared_ptr<platform::Clock> clock, std::string tag,
                                                    std::function<void()> emptied = {});
  struct Token {
   private:
    friend class QMEQMDeliveryQueue;
    Token() = default;
  };
  QMEQMDeliveryQueue(Token, std::shared_ptr<foundation::QMEXPCClientHelper> helper,
                     std::shared_ptr<platform::Clock> clock, std::string tag, std::function<void()> emptied);
  ~QMEQMDeliveryQueue();
  QMEQMDeliveryQueue(const QMEQMDeliveryQueue&) = delete;
  QMEQMDeliveryQueue& operator=(const QMEQMDeliveryQueue&) = delete;

  // Queues one entry and starts a pass.
  void queue(Sender entry) QX_EXCLUDES(mutex_);
  // Starts a delivery pass on the serial queue.
  void deliver();
  // Removes the first entry.
  void completeCurrent() QX_EXCLUDES(mutex_);

  std::size_t queuedCount() const QX_EXCLUDES(mutex_);
  bool qmAvailable() const QX_EXCLUDES(mutex_);
  // Whether a failed entry waits for its pause to end.
  bool retryPending() const QX_EXCLUDES(mutex_);

 private:
  struct Call;

  void start();
  void setAvailable(bool available) QX_EXCLUDES(mutex_);
  void pass() QX_EXCLUDES(mutex_);
  // Sends the entry and waits for its answer; false when the call failed.
  bool send(const Sender& entry);

  std::shared_ptr<foundation::QMEXPCClientHelper> clientHelper_;
  std::shared_ptr<platform::Clock> clock_;
  const std::string tag_;
  const std::function<void()> emptied_;
  mutable platform::Mutex mutex_;
  std::deque<Sender> entries_ QX_GUARDED_BY(mutex_);
  bool qmAvailable_ QX_GUARDED_BY(mutex_) = false;
  std::optional<platform::Clock::time_point> retryAt_ QX_GUARDED_BY(mutex_);
  std::unique_ptr<platform::SerialQueue> queue_;
};
