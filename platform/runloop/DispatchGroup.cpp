#include "platform/runloop/DispatchGroup.h"

#include <stdexcept>

namespace platform {

void DispatchGroup::enter() {
  std::lock_guard lock(mutex_);
  ++count_;
}

void DispatchGroup::leave() {
  std::vector<std::pair<Executor*, std::function<void()>>> ready;
  {
    std::lock_guard lock(mutex_);
    if (count_ == 0) throw std::logic_error("DispatchGroup::leave without enter");
    if (--count_ > 0) return;
    ready.swap(notifications_);
    zero_.notify_all();
  }
  for (auto& [executor, work] : ready) executor->execute(std::move(work));
}

void DispatchGroup::async(Executor& executor, std::function<void()> work) {
  enter();
  executor.execute([this, work = std::move(work)] {
    struct Leave {
      DispatchGroup* g;
      ~Leave() { g->leave(); }
    } leaveOnReturn{this};
    work();
  });
}

void DispatchGroup::notify(Executor& executor, std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    if (count_ > 0) {
      notifications_.emplace_back(&executor, std::move(work));
      return;
    }
  }
  executor.execute(std::move(work));
}

bool DispatchGroup::wait(std::chrono::steady_clock::duration timeout) {
  std::unique_lock lock(mutex_);
  return zero_.wait_for(lock, timeout, [&] { return count_ == 0; });
}

void DispatchGroup::wait() {
  std::unique_lock lock(mutex_);
  zero_.wait(lock, [&] { return count_ == 0; });
}

}  // namespace platform
