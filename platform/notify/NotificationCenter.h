#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/Mutex.h"
#include "platform/notify/Notification.h"
#include "platform/runloop/CallbackGate.h"
#include "platform/runloop/Executor.h"

namespace platform {

class DistributedNotificationCenter;

// Which notifications an observer wants: an empty name means every name, an
// absent object or sender means any.
struct NotificationFilter {
  NotificationFilter(std::string name = {}, std::optional<std::string> object = std::nullopt,
                     const void* sender = nullptr)
      : name(std::move(name)), object(std::move(object)), sender(sender) {}

  std::string name;
  std::optional<std::string> object;
  const void* sender = nullptr;

  bool matches(const Notification& notification) const;
};

// Removes its observer when destroyed (or on `remove`, from any thread). Once
// removal returns, the observer is never called again and is not running on
// another thread.
class ObserverToken {
 public:
  ObserverToken() = default;
  ObserverToken(ObserverToken&&) noexcept = default;
  ObserverToken& operator=(ObserverToken&& other) noexcept;
  ObserverToken(const ObserverToken&) = delete;
  ObserverToken& operator=(const ObserverToken&) = delete;
  ~ObserverToken() { remove(); }

  void remove();
  bool isActive() const;

  struct Entry;

 private:
  friend class NotificationCenter;
  friend class DistributedNotificationCenter;
  explicit ObserverToken(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<Entry> entry_;
};

struct ObserverToken::Entry : std::enable_shared_from_this<ObserverToken::Entry> {
  NotificationFilter filter;
  std::function<void(const Notification&)> callback;
  Executor* executor = nullptr;  // null: on the posting thread
  CallbackGate gate;
  std::function<void(Entry*)> detach;

  // Calls the observer (through its executor) when the gate is still open.
  void deliver(const Notification& notification);
};

// The in-process notification centre. Observers are called on the posting
// thread, or through the executor they named (a run loop, a queue), which
// must outlive the observer's token. Every member may be called from any
// thread; observers are called without the centre's lock held.
class NotificationCenter {
 public:
  static NotificationCenter& local();
  // The process's centre for notifications between processes
  // (DistributedNotificationCenter::shared()).
  static DistributedNotificationCenter& distributed();

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  [[nodiscard]] ObserverToken addObserver(NotificationFilter filter,
                                          std::function<void(const Notification&)> callback,
                                          Executor* executor = nullptr);
  void post(const Notification& notification);

 private:
  // Shared with the tokens, which may outlive the centre.
  struct Observers {
    Mutex mutex;
    std::vector<std::weak_ptr<ObserverToken::Entry>> entries QX_GUARDED_BY(mutex);
  };
  std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

}  // namespace platform
