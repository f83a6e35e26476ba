#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace platform {

// Where timers take their time from. Run loops read `now()` to decide which
// timers are due; a manual clock (runlooptest::ManualClock, test support)
// lets tests move time by hand so that long intervals (a minute, six hours)
// are tested without waiting.
class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;
  // Monotonic time: the base of every timer.
  virtual time_point now() const = 0;
  // Calendar time, for code that stamps dates.
  virtual std::chrono::system_clock::time_point wallNow() const = 0;
  // A manual clock never moves by itself, so nobody may sleep on it: run loops
  // wait for `advance` instead of arming a real timer.
  virtual bool isManual() const { return false; }

  // Told (on the advancing thread) whenever a manual clock moves. The
  // subscription ends when the returned handle is destroyed.
  class Subscription {
   public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::move(other.cancel_)) {
      other.cancel_ = nullptr;
    }
    Subscription& operator=(Subscription&& other) noexcept;
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    ~Subscription() { reset(); }
    void reset();

   private:
    std::function<void()> cancel_;
  };
  virtual Subscription onAdvance(std::function<void()> listener);
};

// The real clock (steady time plus the system calendar), shared by the process.
std::shared_ptr<Clock> systemClock();

}  // namespace platform
