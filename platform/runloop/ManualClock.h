#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "platform/core/Mutex.h"
#include "platform/runloop/Clock.h"

namespace runlooptest {

// A clock that only moves when told. Starts at an arbitrary steady instant and
// at the current calendar time; both move together. Any thread may read and
// move it; listeners run on the moving thread.
class ManualClock : public platform::Clock {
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

  mutable platform::Mutex mutex_;
  time_point now_ QX_GUARDED_BY(mutex_);
  std::chrono::system_clock::time_point wall_ QX_GUARDED_BY(mutex_);
  // Shared with the subscriptions, which may outlive the clock (a loop whose
  // clock is replaced drops the old one before its subscription).
  struct Listeners;
  std::shared_ptr<Listeners> listeners_;
};

}  // namespace runlooptest
