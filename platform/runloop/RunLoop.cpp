#include "platform/runloop/RunLoop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "platform/codec/UniqueFd.h"
#include "platform/runloop/SignalHub.h"

// The loop waits in an epoll instance of its own. Descriptor watches are
// registered once, level-triggered, and stay registered for as long as they
// live, so a descriptor that becomes readable again and again costs one wait
// per readiness and no system call to re-arm it. Work posted from other
// threads wakes the loop through an eventfd, written once per batch.

namespace platform {

using runloopdetail::SignalHub;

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
  // Releases what the watch holds in the loop; safe on any thread, after the gate closed.
  std::function<void()> release;
};

namespace {

// One watched descriptor: the loop's own duplicate and the callback.
struct DescriptorWatch : std::enable_shared_from_this<DescriptorWatch> {
  UniqueFd fd;
  std::weak_ptr<Watch::State> state;
  std::function<void()> callback;
  // epoll refuses regular files and the like; poll calls them ready at every
  // turn, and so does the loop.
  bool alwaysReady = false;
};

// What the loop does next, one piece at a time.
struct Piece {
  enum class Kind { Work, Descriptor, Timers, Signals } kind = Kind::Work;
  std::function<void()> work;
  DescriptorWatch* watch = nullptr;
};

thread_local std::vector<RunLoop*> tlRunning;
thread_local std::vector<const RunLoop::Impl*> tlRunningImpls;
thread_local std::unique_ptr<RunLoop> tlOwnLoop;

// Marks the loop as running on this thread for a scope (runs may nest).
struct Running {
  Running(RunLoop* loop, const RunLoop::Impl* impl) {
    tlRunning.push_back(loop);
    tlRunningImpls.push_back(impl);
  }
  ~Running() {
    tlRunning.pop_back();
    tlRunningImpls.pop_back();
  }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
};

bool onMainThread() { return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid(); }

// epoll's data of the loop's own descriptors.
char gWakeMarker;
char gSignalMarker;

}  // namespace

struct RunLoop::Impl : std::enable_shared_from_this<RunLoop::Impl> {
  explicit Impl(std::shared_ptr<Clock> c) : clock(std::move(c)) {
    epoll.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!epoll) throw std::system_error(errno, std::generic_category(), "epoll_create1");
    wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake) throw std::system_error(errno, std::generic_category(), "eventfd");
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &gWakeMarker;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, wake.get(), &event) != 0)
      throw std::system_error(errno, std::generic_category(), "epoll_ctl");
  }

  ~Impl() {
    std::vector<std::shared_ptr<SignalHub::Registration>> signals;
    {
      MutexLock lock(watchMutex);
      signals.swap(signalRegistrations);
    }
    for (auto& registration : signals) SignalHub::shared().remove(registration);
  }

  UniqueFd epoll;
  UniqueFd wake;
  std::atomic<bool> wakePending{false};
  std::atomic<bool> stopRequested{false};

  Mutex postMutex;
  std::deque<std::function<void()>> posted QX_GUARDED_BY(postMutex);

  // Timers are scheduled from any thread and fired on the loop's.
  Mutex timersMutex;
  std::shared_ptr<Clock> clock QX_GUARDED_BY(timersMutex);
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::shared_ptr<Timer::State>> timers
      QX_GUARDED_BY(timersMutex);
  std::uint64_t nextSequence QX_GUARDED_BY(timersMutex) = 1;
  // The latest the loop looks at its timers again: the end of the wait it
  // last computed. A timer due no earlier needs no wake.
  Clock::time_point looksBy QX_GUARDED_BY(timersMutex) = Clock::time_point::min();
  Clock::Subscription clockSubscription;

  // Watches are added and released from any thread. A released watch is kept
  // until the loop has handled every readiness it may have been told of.
  Mutex watchMutex;
  std::unordered_map<const DescriptorWatch*, std::shared_ptr<DescriptorWatch>> watches
      QX_GUARDED_BY(watchMutex);
  std::vector<DescriptorWatch*> alwaysReady QX_GUARDED_BY(watchMutex);
  std::vector<std::shared_ptr<DescriptorWatch>> released QX_GUARDED_BY(watchMutex);
  bool watchesSignals QX_GUARDED_BY(watchMutex) = false;
  std::vector<std::shared_ptr<SignalHub::Registration>> signalRegistrations QX_GUARDED_BY(watchMutex);

  // The thread running the loop only.
  std::deque<Piece> ready;

  bool onLoopThread() const {
    for (const Impl* running : tlRunningImpls)
      if (running == this) return true;
    return false;
  }

  // Makes a sleeping loop look at its queue and timers again. The loop
  // looks before every wait, so its own thread never needs to.
  void nudge() {
    if (onLoopThread()) return;
    if (wakePending.exchange(true)) return;  // a wake is on its way already
    const std::uint64_t one = 1;
    while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  // Wakes the loop's descriptor even from its own thread: a foreign loop
  // that drives this one waits on it, not on this loop's checks.
  void nudgeAlways() {
    if (wakePending.exchange(true)) return;
    const std::uint64_t one = 1;
    while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

  void post(std::function<void()> work) {
    {
      MutexLock lock(postMutex);
      posted.push_back(std::move(work));
    }
    nudge();
  }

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

  // Wakes the loop only when the timer is due before the loop would look at
  // its timers anyway: scans add and drop time-outs far later than that, and
  // waking the loop for each one costs more than the scan.
  void schedule(const std::shared_ptr<Timer::State>& timer, Clock::time_point when) {
    bool wakeNeeded;
    {
      MutexLock lock(timersMutex);
      if (timer->scheduled) timers.erase({timer->fireDate, timer->sequence});
      timer->fireDate = when;
      timer->sequence = nextSequence++;
      timer->scheduled = true;
      timers.emplace(std::make_pair(when, timer->sequence), timer);
      wakeNeeded = when < looksBy;
    }
    if (wakeNeeded) nudge();
  }

  void unschedule(Timer::State* timer) {
    MutexLock lock(timersMutex);
    if (timer->scheduled) {
      timers.erase({timer->fireDate, timer->sequence});
      timer->scheduled = false;
    }
  }

  // Loop thread: fires every timer that is due.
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
  }

  // Whether a timer is due now, and how long the loop may sleep for its sake
  // (nothing: as long as it likes; a manual clock never wakes anybody).
  // Records the end of that sleep for `schedule` (a manual clock or no
  // timer: never, so every new timer wakes the loop).
  bool timersDue(std::optional<Clock::duration>& sleep) {
    MutexLock lock(timersMutex);
    looksBy = Clock::time_point::max();
    if (timers.empty()) return false;
    const auto now = clock->now();
    const auto earliest = timers.begin()->first.first;
    if (earliest <= now) {
      looksBy = earliest;
      return true;
    }
    if (!clock->isManual()) {
      sleep = earliest - now;
      looksBy = earliest;
    }
    return false;
  }

  void addDescriptor(const std::shared_ptr<DescriptorWatch>& watch, bool writable) {
    MutexLock lock(watchMutex);
    epoll_event event{};
    event.events = writable ? EPOLLOUT : EPOLLIN;
    event.data.ptr = watch.get();
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, watch->fd.get(), &event) != 0) {
      if (errno != EPERM) throw std::system_error(errno, std::generic_category(), "epoll_ctl");
      watch->alwaysReady = true;
      alwaysReady.push_back(watch.get());
    }
    watches.emplace(watch.get(), watch);
    if (watch->alwaysReady) nudge();
  }

  void removeDescriptor(const DescriptorWatch* watch) {
    MutexLock lock(watchMutex);
    auto it = watches.find(watch);
    if (it == watches.end()) return;
    if (watch->alwaysReady) {
      std::erase(alwaysReady, watch);
    } else {
      ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, watch->fd.get(), nullptr);
    }
    it->second->fd.reset();
    released.push_back(std::move(it->second));
    watches.erase(it);
  }

  void watchSignals() {
    const int pipe = SignalHub::shared().pipeReadEnd();
    MutexLock lock(watchMutex);
    if (watchesSignals) return;
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.ptr = &gSignalMarker;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, pipe, &event) != 0)
      throw std::system_error(errno, std::generic_category(), "epoll_ctl");
    watchesSignals = true;
  }

  // Loop thread: queues what is ready now, waiting at most `limit` for
  // something to be (nothing: without limit).
  void gather(std::optional<Clock::duration> limit) {
    std::vector<std::shared_ptr<DescriptorWatch>> freed;
    {
      // Nothing queued names a released watch any more. They are freed
      // outside the lock: what their callbacks hold may cancel other watches.
      MutexLock lock(watchMutex);
      freed.swap(released);
      for (DescriptorWatch* watch : alwaysReady) ready.push_back(Piece{Piece::Kind::Descriptor, {}, watch});
    }
    freed.clear();
    takePosted();
    std::optional<Clock::duration> sleep;
    if (timersDue(sleep)) ready.push_back(Piece{Piece::Kind::Timers, {}, nullptr});
    if (limit && (!sleep || *limit < *sleep)) sleep = limit;
    int timeout = -1;
    if (!ready.empty()) {
      timeout = 0;
    } else if (sleep) {
      // Whole milliseconds, rounded up, so a timer is never woken for too early.
      const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*sleep).count();
      timeout = ms <= 0 ? 0 : static_cast<int>(std::min<long long>(ms, std::numeric_limits<int>::max()));
    }
    epoll_event events[64];
    int n;
    do {
      n = ::epoll_wait(epoll.get(), events, 64, timeout);
    } while (n < 0 && errno == EINTR);
    for (int i = 0; i < n; ++i) {
      void* data = events[i].data.ptr;
      if (data == &gWakeMarker) {
        std::uint64_t count;
        [[maybe_unused]] auto got = ::read(wake.get(), &count, sizeof count);
        wakePending.store(false);
        takePosted();
      } else if (data == &gSignalMarker) {
        ready.push_back(Piece{Piece::Kind::Signals, {}, nullptr});
      } else {
        ready.push_back(Piece{Piece::Kind::Descriptor, {}, static_cast<DescriptorWatch*>(data)});
      }
    }
  }

  void takePosted() {
    std::deque<std::function<void()>> taken;
    {
      MutexLock lock(postMutex);
      taken.swap(posted);
    }
    for (auto& work : taken) ready.push_back(Piece{Piece::Kind::Work, std::move(work), nullptr});
  }

  // Loop thread: runs one piece taken off the front of `ready`.
  void runPiece(Piece piece) {
    switch (piece.kind) {
      case Piece::Kind::Work:
        piece.work();
        return;
      case Piece::Kind::Timers:
        fireDue();
        return;
      case Piece::Kind::Signals:
        SignalHub::shared().dispatchPending();
        return;
      case Piece::Kind::Descriptor: {
        // Kept for the call: the callback may cancel its watch and run the loop.
        auto watch = piece.watch->shared_from_this();
        auto state = watch->state.lock();
        // A cancelled watch may still be reported once before its release.
        if (state) state->gate.run(watch->callback);
        return;
      }
    }
  }
};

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
  auto release = std::move(state_->release);
  state_->release = nullptr;
  if (release) release();
}

bool Watch::isActive() const { return state_ && state_->gate.isOpen(); }

// --- RunLoop ---

RunLoop::RunLoop(std::shared_ptr<Clock> clock)
    : clock_(std::move(clock)), impl_(std::make_shared<Impl>(clock_)) {
  impl_->watchClock();
}

RunLoop::~RunLoop() { impl_->clockSubscription.reset(); }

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
    impl_->looksBy = Clock::time_point::max();
  }
  impl_->watchClock();
  impl_->nudge();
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
  auto watch = std::make_shared<DescriptorWatch>();
  watch->fd.reset(own);
  watch->state = state;
  watch->callback = std::move(callback);
  impl_->addDescriptor(watch, writable);
  std::weak_ptr<Impl> weakLoop = impl_;
  state->release = [weakLoop, key = watch.get()] {
    if (auto loop = weakLoop.lock()) loop->removeDescriptor(key);
  };
  return Watch(state);
}

Watch RunLoop::watchReadable(int fd, std::function<void()> callback) {
  return watchDescriptor(fd, false, std::move(callback));
}

Watch RunLoop::watchWritable(int fd, std::function<void()> callback) {
  return watchDescriptor(fd, true, std::move(callback));
}

Watch RunLoop::watchSignal(int signo, std::function<void(int)> callback) {
  impl_->watchSignals();
  auto state = std::make_shared<Watch::State>();
  state->loop = impl_;
  std::weak_ptr<Watch::State> weakState = state;
  std::weak_ptr<Impl> weakLoop = impl_;
  auto shared = std::make_shared<std::function<void(int)>>(std::move(callback));
  // Delivered by whichever loop read the signal: posted to this one.
  auto registration = SignalHub::shared().add(signo, [weakLoop, weakState, shared](int received) {
    auto loop = weakLoop.lock();
    if (!loop) return;
    loop->post([weakState, shared, received] {
      if (auto s = weakState.lock()) s->gate.run([&] { (*shared)(received); });
    });
  });
  {
    MutexLock lock(impl_->watchMutex);
    impl_->signalRegistrations.push_back(registration);
  }
  state->release = [weakLoop, registration] {
    SignalHub::shared().remove(registration);
    if (auto loop = weakLoop.lock()) {
      MutexLock lock(loop->watchMutex);
      std::erase(loop->signalRegistrations, registration);
    }
  };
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
  Running running(this, impl_.get());
  // Held for the run: a callback may destroy the RunLoop object itself.
  auto impl = impl_;
  while (true) {
    if (impl->stopRequested.exchange(false)) return true;
    if (done && done()) return true;
    std::optional<Clock::duration> limit;
    if (deadline) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= *deadline) return false;
      limit = *deadline - now;
    }
    if (impl->ready.empty()) {
      impl->gather(limit);
      continue;
    }
    Piece piece = std::move(impl->ready.front());
    impl->ready.pop_front();
    impl->runPiece(std::move(piece));
  }
}

void RunLoop::stop() {
  impl_->stopRequested = true;
  // Wakes a thread waiting in the loop; the flag ends the run.
  impl_->nudge();
}

int RunLoop::descriptor() const { return impl_->epoll.get(); }

std::optional<Clock::duration> RunLoop::nextTimerDelay() const {
  MutexLock lock(impl_->timersMutex);
  if (impl_->timers.empty() || impl_->clock->isManual()) return std::nullopt;
  const auto wait = impl_->timers.begin()->first.first - impl_->clock->now();
  return wait < Clock::duration::zero() ? Clock::duration::zero() : wait;
}

void RunLoop::runPending() {
  Running running(this, impl_.get());
  auto impl = impl_;
  impl->gather(Clock::duration::zero());
  // Only what was ready at the start: work that posts work runs at the next pass.
  for (size_t n = impl->ready.size(); n > 0 && !impl->ready.empty(); --n) {
    Piece piece = std::move(impl->ready.front());
    impl->ready.pop_front();
    impl->runPiece(std::move(piece));
  }
  bool more = !impl->ready.empty();
  if (!more) {
    MutexLock lock(impl->postMutex);
    more = !impl->posted.empty();
  }
  if (!more) {
    MutexLock lock(impl->watchMutex);
    more = !impl->alwaysReady.empty();
  }
  if (more) impl->nudgeAlways();
}

RunLoopRef RunLoop::ref() const {
  RunLoopRef ref;
  ref.impl_ = impl_;
  return ref;
}

// Holding the implementation while posting keeps it alive even when the loop
// is destroyed at that moment; the work is then freed unrun.
bool RunLoopRef::post(std::function<void()> work) const {
  auto impl = impl_.lock();
  if (!impl) return false;
  impl->post(std::move(work));
  return true;
}

bool RunLoopRef::exists() const { return !impl_.expired(); }

}  // namespace platform
