#include "platform/runloop/RunLoop.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <fcntl.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <cerrno>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace platform {

namespace asio = boost::asio;

struct Timer::State {
  CallbackGate gate;
  std::function<void()> callback;
  Clock::duration interval{};
  bool repeats = false;
  std::weak_ptr<RunLoop::Impl> loop;
  // Guarded by the loop's timer mutex.
  Clock::time_point fireDate{};
  std::uint64_t sequence = 0;
  bool scheduled = false;
};

struct Watch::State {
  CallbackGate gate;
  std::weak_ptr<RunLoop::Impl> loop;
  // Runs on the loop to release what the watch holds there.
  std::function<void()> release;
};

struct RunLoop::Impl : std::enable_shared_from_this<RunLoop::Impl> {
  explicit Impl(std::shared_ptr<Clock> c) : work(asio::make_work_guard(io)), wake(io), clock(std::move(c)) {}

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  asio::steady_timer wake;  // loop thread only
  std::atomic<bool> stopRequested{false};

  // Timers are scheduled from any thread and fired on the loop's.
  Mutex timersMutex;
  std::shared_ptr<Clock> clock QX_GUARDED_BY(timersMutex);
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::shared_ptr<Timer::State>> timers
      QX_GUARDED_BY(timersMutex);
  std::uint64_t nextSequence QX_GUARDED_BY(timersMutex) = 1;
  Clock::Subscription clockSubscription;

  void watchClock() {
    std::weak_ptr<Impl> weak = weak_from_this();
    std::shared_ptr<Clock> c;
    {
      MutexLock lock(timersMutex);
      c = clock;
    }
    clockSubscription = c->onAdvance([weak] {
      if (auto self = weak.lock())
        self->post([weak] {
          if (auto s = weak.lock()) s->fireDue();
        });
    });
  }

  void post(std::function<void()> work) { asio::post(io, std::move(work)); }

  void schedule(const std::shared_ptr<Timer::State>& timer, Clock::time_point when) {
    {
      MutexLock lock(timersMutex);
      if (timer->scheduled) timers.erase({timer->fireDate, timer->sequence});
      timer->fireDate = when;
      timer->sequence = nextSequence++;
      timer->scheduled = true;
      timers.emplace(std::make_pair(when, timer->sequence), timer);
    }
    std::weak_ptr<Impl> weak = weak_from_this();
    post([weak] {
      if (auto self = weak.lock()) self->rearm();
    });
  }

  void unschedule(Timer::State* timer) {
    MutexLock lock(timersMutex);
    if (timer->scheduled) {
      timers.erase({timer->fireDate, timer->sequence});
      timer->scheduled = false;
    }
  }

  // Loop thread: fires every timer that is due, then waits for the next one.
  void fireDue() {
    std::vector<std::shared_ptr<Timer::State>> due;
    {
      MutexLock lock(timersMutex);
      const auto now = clock->now();
      while (!timers.empty() && timers.begin()->first.first <= now) {
        auto timer = timers.begin()->second;
        timers.erase(timers.begin());
        timer->scheduled = false;
        if (timer->repeats && timer->interval > Clock::duration::zero()) {
          // Missed firings are skipped, as a late repeating timer fires once.
          auto next = timer->fireDate + timer->interval;
          if (next <= now) {
            const auto missed = (now - next) / timer->interval + 1;
            next += missed * timer->interval;
          }
          timer->fireDate = next;
          timer->sequence = nextSequence++;
          timer->scheduled = true;
          timers.emplace(std::make_pair(next, timer->sequence), timer);
        }
        due.push_back(std::move(timer));
      }
    }
    for (auto& timer : due) {
      timer->gate.run([&] { timer->callback(); });
      if (!timer->repeats) timer->gate.close();
    }
    rearm();
  }

  // Loop thread: arms the real wake-up for the earliest timer.
  void rearm() {
    std::optional<Clock::time_point> earliest;
    std::shared_ptr<Clock> current;
    {
      MutexLock lock(timersMutex);
      current = clock;
      if (!timers.empty()) earliest = timers.begin()->first.first;
    }
    if (current->isManual()) {
      // Nothing sleeps on a manual clock; a due timer still fires at once.
      if (earliest && *earliest <= current->now()) {
        std::weak_ptr<Impl> weak = weak_from_this();
        post([weak] {
          if (auto self = weak.lock()) self->fireDue();
        });
      }
      return;
    }
    wake.cancel();
    if (!earliest) return;
    wake.expires_at(*earliest);
    std::weak_ptr<Impl> weak = weak_from_this();
    wake.async_wait([weak](const boost::system::error_code& ec) {
      if (ec) return;
      if (auto self = weak.lock()) self->fireDue();
    });
  }
};

namespace {
thread_local std::vector<RunLoop*> tlRunning;
thread_local std::unique_ptr<RunLoop> tlOwnLoop;

bool onMainThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }
}  // namespace

// --- Timer ---

Timer& Timer::operator=(Timer&& other) noexcept {
  if (this != &other) {
    invalidate();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Timer::invalidate() {
  if (!state_) return;
  state_->gate.close();
  if (auto loop = state_->loop.lock()) loop->unschedule(state_.get());
}

bool Timer::isValid() const { return state_ && state_->gate.isOpen(); }

void Timer::setFireDate(Clock::time_point when) {
  if (!isValid()) return;
  if (auto loop = state_->loop.lock()) loop->schedule(state_, when);
}

Clock::time_point Timer::fireDate() const {
  if (!state_) return {};
  if (auto loop = state_->loop.lock()) {
    MutexLock lock(loop->timersMutex);
    return state_->fireDate;
  }
  return state_->fireDate;
}

// --- Watch ---

Watch& Watch::operator=(Watch&& other) noexcept {
  if (this != &other) {
    cancel();
    state_ = std::move(other.state_);
  }
  return *this;
}

void Watch::cancel() {
  if (!state_) return;
  state_->gate.close();
  if (auto loop = state_->loop.lock()) {
    if (state_->release) loop->post(std::move(state_->release));
  }
  state_->release = nullptr;
}

bool Watch::isActive() const { return state_ && state_->gate.isOpen(); }

// --- RunLoop ---

RunLoop::RunLoop(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), impl_(std::make_shared<Impl>(clock_)) {
  impl_->watchClock();
}

RunLoop::~RunLoop() {
  impl_->clockSubscription.reset();
  impl_->work.reset();
}

RunLoop& RunLoop::current() {
  if (!tlRunning.empty()) return *tlRunning.back();
  if (onMainThread()) return main();
  if (!tlOwnLoop) tlOwnLoop = std::make_unique<RunLoop>();
  return *tlOwnLoop;
}

RunLoop& RunLoop::main() {
  static RunLoop mainLoop;
  return mainLoop;
}

bool RunLoop::isCurrent() const {
  for (auto* loop : tlRunning)
    if (loop == this) return true;
  return false;
}

void RunLoop::setClock(std::shared_ptr<Clock> clock) {
  {
    MutexLock lock(impl_->timersMutex);
    clock_ = clock;
    impl_->clock = std::move(clock);
  }
  impl_->watchClock();
  std::weak_ptr<Impl> weak = impl_;
  impl_->post([weak] {
    if (auto impl = weak.lock()) impl->rearm();
  });
}

void RunLoop::post(std::function<void()> work) { impl_->post(std::move(work)); }

void RunLoop::postAfter(Clock::duration delay, std::function<void()> work) {
  // A one-shot timer that owns itself until it has fired.
  auto state = std::make_shared<Timer::State>();
  state->loop = impl_;
  state->callback = std::move(work);
  impl_->schedule(state, clock_->now() + delay);
}

Timer RunLoop::addTimer(Clock::duration interval, bool repeats, std::function<void()> callback) {
  return addTimerAt(clock_->now() + interval, interval, repeats, std::move(callback));
}

Timer RunLoop::addTimerAt(Clock::time_point when, Clock::duration interval, bool repeats,
                          std::function<void()> callback) {
  auto state = std::make_shared<Timer::State>();
  state->loop = impl_;
  state->callback = std::move(callback);
  state->interval = interval;
  state->repeats = repeats;
  impl_->schedule(state, when);
  return Timer(state);
}

Watch RunLoop::watchDescriptor(int fd, bool writable, std::function<void()> callback) {
  const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) throw std::system_error(errno, std::generic_category(), "watch descriptor");
  auto state = std::make_shared<Watch::State>();
  state->loop = impl_;
  auto descriptor = std::make_shared<asio::posix::stream_descriptor>(impl_->io, own);
  std::weak_ptr<asio::posix::stream_descriptor> weakDescriptor = descriptor;
  std::weak_ptr<Watch::State> weakState = state;
  const auto kind =
      writable ? asio::posix::descriptor_base::wait_write : asio::posix::descriptor_base::wait_read;
  auto waitOnce = std::make_shared<std::function<void(std::shared_ptr<asio::posix::stream_descriptor>)>>();
  std::weak_ptr<std::function<void(std::shared_ptr<asio::posix::stream_descriptor>)>> weakWait = waitOnce;
  *waitOnce = [weakState, kind, cb = std::move(callback),
               weakWait](std::shared_ptr<asio::posix::stream_descriptor> d) {
    auto again = weakWait.lock();
    if (!again) return;
    d->async_wait(kind, [weakState, cb, d, again](const boost::system::error_code& ec) {
      if (ec) return;
      auto s = weakState.lock();
      if (!s) return;
      if (s->gate.run(cb) && s->gate.isOpen()) (*again)(d);
    });
  };
  // Only the pending wait owns the descriptor, so it never outlives the loop.
  state->release = [weakDescriptor, waitOnce]() mutable {
    if (auto d = weakDescriptor.lock()) {
      boost::system::error_code ignored;
      d->cancel(ignored);
      d->close(ignored);
    }
    waitOnce.reset();
  };
  impl_->post([descriptor, waitOnce] { (*waitOnce)(descriptor); });
  return Watch(state);
}

Watch RunLoop::watchReadable(int fd, std::function<void()> callback) {
  return watchDescriptor(fd, false, std::move(callback));
}

Watch RunLoop::watchWritable(int fd, std::function<void()> callback) {
  return watchDescriptor(fd, true, std::move(callback));
}

Watch RunLoop::watchSignal(int signo, std::function<void(int)> callback) {
  auto state = std::make_shared<Watch::State>();
  state->loop = impl_;
  // signal_set catches the signal with its own handler and self-pipe and
  // hands it to the loop; the handler itself does no work.
  auto signals = std::make_shared<asio::signal_set>(impl_->io, signo);
  std::weak_ptr<Watch::State> weakState = state;
  auto waitOnce = std::make_shared<std::function<void()>>();
  std::weak_ptr<std::function<void()>> weakWait = waitOnce;
  std::weak_ptr<asio::signal_set> weakSignals = signals;
  *waitOnce = [weakState, weakWait, weakSignals, cb = std::move(callback)] {
    auto again = weakWait.lock();
    auto set = weakSignals.lock();
    if (!again || !set) return;
    set->async_wait([weakState, cb, again, set](const boost::system::error_code& ec, int received) {
      if (ec) return;
      auto s = weakState.lock();
      if (!s) return;
      if (s->gate.run([&] { cb(received); }) && s->gate.isOpen()) (*again)();
    });
  };
  state->release = [weakSignals, waitOnce]() mutable {
    if (auto set = weakSignals.lock()) {
      boost::system::error_code ignored;
      set->cancel(ignored);
      set->clear(ignored);
    }
    waitOnce.reset();
  };
  impl_->post([signals, waitOnce] { (*waitOnce)(); });
  return Watch(state);
}

void RunLoop::run() { runLoop(nullptr, {}); }

bool RunLoop::runUntil(std::chrono::steady_clock::time_point deadline, const std::function<bool()>& done) {
  return runLoop(&deadline, done);
}

bool RunLoop::runFor(std::chrono::steady_clock::duration span, const std::function<bool()>& done) {
  return runUntil(std::chrono::steady_clock::now() + span, done);
}

bool RunLoop::runLoop(const std::chrono::steady_clock::time_point* deadline,
                      const std::function<bool()>& done) {
  tlRunning.push_back(this);
  struct Pop {
    ~Pop() { tlRunning.pop_back(); }
  } pop;
  auto& io = impl_->io;
  if (io.stopped()) io.restart();
  while (true) {
    if (impl_->stopRequested.exchange(false)) return true;
    if (done && done()) return true;
    if (deadline) {
      if (std::chrono::steady_clock::now() >= *deadline) return false;
      io.run_one_until(*deadline);
    } else {
      io.run_one();
    }
    if (io.stopped()) io.restart();
  }
}

void RunLoop::stop() {
  impl_->stopRequested = true;
  // Wakes a thread blocked in run_one; the flag ends the run.
  impl_->post([] {});
}

asio::io_context& RunLoop::context() { return impl_->io; }

RunLoopRef RunLoop::ref() const {
  RunLoopRef ref;
  ref.impl_ = impl_;
  return ref;
}

// Holding the implementation while posting keeps its io_context alive even
// when the loop is destroyed at that moment; the work is then freed unrun.
bool RunLoopRef::post(std::function<void()> work) const {
  auto impl = impl_.lock();
  if (!impl) return false;
  impl->post(std::move(work));
  return true;
}

bool RunLoopRef::exists() const { return !impl_.expired(); }

}  // namespace platform
