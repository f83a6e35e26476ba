#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/core/Mutex.h"
#include "platform/runloop/Executor.h"
#include "platform/runloop/RunLoop.h"

namespace platform::xpc::detail {

// The loop of the process's XPC thread: every listener and connection socket
// is watched there. Work on it must never block.
RunLoop& ioLoop();

// Runs work on the process's XPC delivery threads, a pool that grows while
// every thread is busy (handlers may block, for instance waiting for an
// answer), so one slow queue never starves another.
void runOnDeliveryThread(std::function<void()> work);

// A serial queue without a thread of its own: one item at a time, in order,
// on a delivery thread. Every connection and listener has one; replies,
// handlers and incoming calls of a connection run on it. An item that throws
// is logged and the queue goes on. `async` from any thread.
class DeliveryQueue : public Executor, public std::enable_shared_from_this<DeliveryQueue> {
 public:
  explicit DeliveryQueue(std::string label) : label_(std::move(label)) {}
  const std::string& label() const { return label_; }
  void async(std::function<void()> work);
  void execute(std::function<void()> work) override { async(std::move(work)); }
  bool isCurrent() const { return runner_.load() == std::this_thread::get_id(); }

 private:
  void drain();

  std::string label_;
  Mutex mutex_;
  std::deque<std::function<void()>> work_ QX_GUARDED_BY(mutex_);
  bool scheduled_ QX_GUARDED_BY(mutex_) = false;
  std::atomic<std::thread::id> runner_{};
};

// Objects the XPC layer keeps alive while they are active: a resumed
// connection lives until it is invalidated or its peer goes, as the platform
// does. (Listeners are kept by their owners; one that is dropped closes.)
void retainActive(const std::shared_ptr<void>& object);
void releaseActive(const void* object);

}  // namespace platform::xpc::detail
