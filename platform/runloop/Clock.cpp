#include "platform/runloop/Clock.h"

#include <algorithm>

namespace platform {

Clock::Subscription& Clock::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    cancel_ = std::move(other.cancel_);
    other.cancel_ = nullptr;
  }
  return *this;
}

void Clock::Subscription::reset() {
  if (cancel_) {
    auto cancel = std::move(cancel_);
    cancel_ = nullptr;
    cancel();
  }
}

Clock::Subscription Clock::onAdvance(std::function<void()>) { return Subscription(); }

namespace {
class SystemClock final : public Clock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wallNow() const override { return std::chrono::system_clock::now(); }
};
}  // namespace

std::shared_ptr<Clock> systemClock() {
  static const std::shared_ptr<Clock> clock = std::make_shared<SystemClock>();
  return clock;
}

ManualClock::ManualClock()
    : now_(std::chrono::steady_clock::now()),
      wall_(std::chrono::system_clock::now()),
      listeners_(std::make_shared<std::vector<std::pair<int, std::function<void()>>>>()) {}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point ManualClock::wallNow() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void ManualClock::advance(duration step) {
  if (step < duration::zero()) return;
  {
    std::lock_guard lock(mutex_);
    now_ += step;
    wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
  }
  notify();
}

void ManualClock::setWallNow(std::chrono::system_clock::time_point wall) {
  {
    std::lock_guard lock(mutex_);
    wall_ = wall;
  }
  notify();
}

Clock::Subscription ManualClock::onAdvance(std::function<void()> listener) {
  std::lock_guard lock(listenersMutex_);
  int id = nextListener_++;
  // Copy on write: notify() calls a snapshot without holding the lock.
  auto next = std::make_shared<std::vector<std::pair<int, std::function<void()>>>>(*listeners_);
  next->emplace_back(id, std::move(listener));
  listeners_ = next;
  return Subscription([this, id] {
    std::lock_guard relock(listenersMutex_);
    auto pruned = std::make_shared<std::vector<std::pair<int, std::function<void()>>>>(*listeners_);
    std::erase_if(*pruned, [id](const auto& entry) { return entry.first == id; });
    listeners_ = pruned;
  });
}

void ManualClock::notify() {
  std::shared_ptr<std::vector<std::pair<int, std::function<void()>>>> snapshot;
  {
    std::lock_guard lock(listenersMutex_);
    snapshot = listeners_;
  }
  for (auto& entry : *snapshot) entry.second();
}

}  // namespace platform
