/*
 * Supplies the real clock and the handle that ends a subscription by running its cancel function
 * at most once.
 */
#include "platform/runloop/Clock.h"

namespace platform {

Clock::Subscription& Clock::Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    reset();
    cancel_ = std::move(other.cancel_);
    // A moved-from std::function has an unspecified value; cleared, it can't cancel a second time.
    other.cancel_ = nullptr;
  }
  return *this;
}

void Clock::Subscription::reset() {
  if (cancel_) {
    // Emptied before the call, so a reset() from within the callback finds nothing to run.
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

}  // namespace platform
