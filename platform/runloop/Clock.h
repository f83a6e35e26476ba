#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {

// Where timers take their time from. Run loops read `now()` to decide which
// timers are due; a manual clock lets tests move time by hand so that long
// intervals (a minute, six hours) are tested without waiting.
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

// A clock that only moves when told. Starts at an arbitrary steady instant and
// at the current calendar time; both move together.
class ManualClock : public Clock {
 public:
  ManualClock();
  time_point now() const override;
  std::chrono::system_clock::time_point wallNow() const override;
  bool isManual() const override { return true; }
  Subscription onAdvance(std::function<void()> listener) override;

  // Moves both times forward (a negative step is ignored) and tells listeners.
  void advance(duration step);
  // Sets the calendar time alone (a clock that was changed by the user).
  void setWallNow(std::chrono::system_clock::time_point wall);

 private:
  void notify();

  mutable std::mutex mutex_;
  time_point now_;
  std::chrono::system_clock::time_point wall_;
  // Shared with the subscriptions, which may outlive the clock (a loop whose
  // clock is replaced drops the old one before its subscription).
  struct Listeners;
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace platform
