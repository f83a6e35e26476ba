#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/runloop/CallbackGate.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/Executor.h"

namespace platform {

class RunLoop;

class RunLoopRef;

// A timer scheduled on a run loop. Owning handle: destroying it invalidates
// the timer. `invalidate` may be called from any thread; once it returns the
// callback never starts again and is not running on another thread.
class Timer {
 public:
  Timer() = default;
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& other) noexcept;
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  ~Timer() { invalidate(); }

  void invalidate();
  bool isValid() const;
  // Moves the next firing (in the loop clock's time). Repeating timers then
  // continue at their interval from that date.
  void setFireDate(Clock::time_point when);
  Clock::time_point fireDate() const;

  struct State;

 private:
  friend class RunLoop;
  explicit Timer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// A watch of a file descriptor, a signal or anything else that calls back on
// a loop. Owning handle with the same cancellation guarantee as `Timer`.
class Watch {
 public:
  Watch() = default;
  Watch(Watch&&) noexcept = default;
  Watch& operator=(Watch&& other) noexcept;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;
  ~Watch() { cancel(); }

  void cancel();
  bool isActive() const;

  struct State;

 private:
  friend class RunLoop;
  explicit Watch(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

// An event loop for one thread, waiting in an epoll instance of its own. Work, timers,
// descriptor and signal callbacks run on the thread that runs the loop, one
// at a time. `post`, `stop` and the handles may be used from any thread.
class RunLoop : public Executor {
 public:
  explicit RunLoop(std::shared_ptr<Clock> clock = systemClock());
  ~RunLoop() override;
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // The loop of the calling thread: the loop it is running now, else the
  // main loop on the main thread, else a loop made for the thread on first use.
  static RunLoop& current();
  // The process's main loop (the one the main thread runs).
  static RunLoop& main();
  // True while the calling thread is inside run/runUntil of this loop.
  bool isCurrent() const;

  const std::shared_ptr<Clock>& clock() const { return clock_; }
  // Replaces the clock; meant for set-up, before timers are scheduled.
  void setClock(std::shared_ptr<Clock> clock);

  void post(std::function<void()> work);
  void execute(std::function<void()> work) override { post(std::move(work)); }
  // Runs `work` once after `delay` of the loop's clock.
  void postAfter(Clock::duration delay, std::function<void()> work);

  // A timer first firing after `interval` (then every `interval` when it repeats).
  [[nodiscard]] Timer addTimer(Clock::duration interval, bool repeats, std::function<void()> callback);
  // A timer first firing at `when` (loop clock), then every `interval` when repeating.
  [[nodiscard]] Timer addTimerAt(Clock::time_point when, Clock::duration interval, bool repeats,
                                 std::function<void()> callback);

  // Called whenever `fd` is readable (writable), for as long as the watch
  // lives: again at the next turn while it stays so. The loop keeps its own
  // duplicate of the descriptor, so the caller may close its own at any time.
  // A descriptor that cannot be waited for (a regular file) is always ready,
  // as poll says. Throws std::system_error when the descriptor cannot be watched.
  [[nodiscard]] Watch watchReadable(int fd, std::function<void()> callback);
  [[nodiscard]] Watch watchWritable(int fd, std::function<void()> callback);
  // Called on the loop (never inside the signal handler) each time the signal arrives.
  [[nodiscard]] Watch watchSignal(int signo, std::function<void(int)> callback);

  // Runs until `stop`.
  void run();
  // Runs until `stop`, until `done` answers true (checked after every piece of
  // work) or until the real-time deadline passes. True unless the deadline ended it.
  bool runUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done = {});
  bool runFor(std::chrono::steady_clock::duration span, const std::function<bool()>& done = {});
  // Ends the current (or next) run. Any thread.
  void stop();

  // For a foreign event loop (a toolkit's) that drives this one on its
  // thread: the descriptor turns readable whenever work, a watched
  // descriptor or a signal is waiting; `nextTimerDelay` says when the next
  // timer is due (zero: now; nothing: no timer, or a manual clock, which
  // wakes the descriptor itself when it moves); `runPending` runs what is
  // ready now without waiting. Call both again after every pass.
  int descriptor() const;
  std::optional<Clock::duration> nextTimerDelay() const;
  void runPending();

  // A reference that outlives the loop safely (see RunLoopRef).
  RunLoopRef ref() const;

  struct Impl;  // shared with the timer and watch handles

 private:
  bool runLoop(const std::chrono::steady_clock::time_point* deadline, const std::function<bool()>& done);
  Watch watchDescriptor(int fd, bool writable, std::function<void()> callback);

  std::shared_ptr<Clock> clock_;
  // Shared so that timer and watch handles can outlive the loop safely.
  std::shared_ptr<Impl> impl_;
};

// A reference to a run loop that may be destroyed before work sent to it
// arrives: work posted while the loop exists is queued on it, and once the
// loop is gone `post` drops the work and answers false. Any thread; copyable.
class RunLoopRef {
 public:
  RunLoopRef() = default;
  bool post(std::function<void()> work) const;
  // False once the loop has been destroyed (or for an empty reference).
  bool exists() const;

 private:
  friend class RunLoop;
  std::weak_ptr<RunLoop::Impl> impl_;
};

}  // namespace platform
