/*
 * Keeps a list of observers and hands each post to those whose filter matches, directly or through
 * their executor. The list holds weak pointers and the token owns the entry, so an observer lives
 * as long as its token. Removal and delivery meet at the entry's gate, which decides whether a
 * callback may still run.
 */
#include "platform/notify/NotificationCenter.h"

#include <algorithm>

namespace platform {

bool NotificationFilter::matches(const Notification& notification) const {
  if (!name.empty() && name != notification.name) return false;
  // An object that is present but empty matches only notifications with an empty object, unlike an
  // absent one.
  if (object && *object != notification.object) return false;
  if (sender && sender != notification.sender) return false;
  return true;
}

ObserverToken& ObserverToken::operator=(ObserverToken&& other) noexcept {
  if (this != &other) {
    // The observer held so far is removed first; on self-assignment this would lose it, hence the
    // check.
    remove();
    entry_ = std::move(other.entry_);
  }
  return *this;
}

void ObserverToken::remove() {
  if (!entry_) return;
  // Closed before the entry leaves the list, because a post may already have picked it as a
  // target.
  entry_->gate.close();
  if (entry_->detach) {
    auto detach = std::move(entry_->detach);
    entry_->detach = nullptr;
    detach(entry_.get());
  }
  entry_.reset();
}

bool ObserverToken::isActive() const { return entry_ && entry_->gate.isOpen(); }

void ObserverToken::Entry::deliver(const Notification& notification) {
  if (!executor) {
    gate.run([&] { callback(notification); });
    return;
  }
  if (!gate.isOpen()) return;
  // Removal before the executor gets to it closes the gate, which then refuses the call.
  executor->execute(
      [self = shared_from_this(), notification] { self->gate.run([&] { self->callback(notification); }); });
}

NotificationCenter& NotificationCenter::local() {
  static NotificationCenter center;
  return center;
}

ObserverToken NotificationCenter::addObserver(NotificationFilter filter,
                                              std::function<void(const Notification&)> callback,
                                              Executor* executor) {
  auto entry = std::make_shared<ObserverToken::Entry>();
  entry->filter = std::move(filter);
  entry->callback = std::move(callback);
  entry->executor = executor;
  // Weak, so a token that outlives the centre finds no list and has nothing to detach.
  std::weak_ptr<Observers> weakObservers = observers_;
  entry->detach = [weakObservers](ObserverToken::Entry* gone) {
    auto observers = weakObservers.lock();
    if (!observers) return;
    MutexLock lock(observers->mutex);
    std::erase_if(observers->entries, [gone](const std::weak_ptr<ObserverToken::Entry>& weak) {
      auto live = weak.lock();
      // Entries that have already expired are swept out on the same pass.
      return !live || live.get() == gone;
    });
  };
  {
    MutexLock lock(observers_->mutex);
    observers_->entries.push_back(entry);
  }
  return ObserverToken(entry);
}

void NotificationCenter::post(const Notification& notification) {
  // Strong pointers keep the entries alive through the calls, even if a token goes meanwhile.
  std::vector<std::shared_ptr<ObserverToken::Entry>> targets;
  {
    MutexLock lock(observers_->mutex);
    for (const auto& weak : observers_->entries)
      if (auto entry = weak.lock(); entry && entry->filter.matches(notification)) targets.push_back(entry);
  }
  // Called without the lock, so observers may add and remove observers.
  for (auto& entry : targets) entry->deliver(notification);
}

}  // namespace platform
