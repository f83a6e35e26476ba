/*
 * Checks a run loop from the outside, mostly by driving it on the test's own thread. A test queues
 * work, timers or watches, then calls runFor with a condition that ends the wait as soon as the
 * expected effect is seen. Where nothing should happen, it runs the loop for a few milliseconds
 * and checks that a counter stood still. Timer tests mostly use a ManualClock, so hours pass by
 * calling advance and not by waiting. State shared with callbacks is plain when loop and test
 * share a thread, and atomic or a promise when they do not.
 */
#include "platform/runloop/RunLoop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/runloop/ManualClock.h"

using namespace std::chrono_literals;
using platform::RunLoop;
using runlooptest::ManualClock;

namespace {

constexpr auto kWait = 20s;  // generous: the condition ends every wait early

// A loop running on a thread of its own, for tests that need the test thread free while callbacks
// run.
struct LoopThread {
  explicit LoopThread(std::shared_ptr<platform::Clock> clock = platform::systemClock())
      : loop(std::move(clock)), thread([this] { loop.run(); }) {}
  ~LoopThread() {
    // Stop has to come before join, since run would otherwise go on and join would wait forever.
    // It may even come before the thread has reached run, because a stop made early is kept.
    loop.stop();
    thread.join();
  }
  // Declared before the thread, because members are built in this order and the thread uses the
  // loop as soon as it starts.
  RunLoop loop;
  std::thread thread;
};

TEST(RunLoop, PostedWorkRunsInOrderOnTheLoopThread) {
  RunLoop loop;
  std::vector<int> order;
  std::thread::id ranOn;
  // The poster is joined before the loop runs, so all four items are already queued and the result
  // depends on queue order alone. The index is captured by value because the for loop is over by
  // the time the items run.
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) loop.post([&, i] { order.push_back(i); });
    loop.post([&] { ranOn = std::this_thread::get_id(); });
  });
  poster.join();
  // A default-made thread id stands for no thread, so it marks that the last item has not run yet.
  EXPECT_TRUE(loop.runFor(kWait, [&] { return ranOn != std::thread::id(); }));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(RunLoop, RunUntilEndsAtTheDeadlineWhenNothingHappens) {
  RunLoop loop;
  // False means that the deadline ended the run. The second call has a deadline already in the
  // past and must return as well.
  EXPECT_FALSE(loop.runUntil(std::chrono::steady_clock::now() + 10ms));
  EXPECT_FALSE(loop.runUntil(std::chrono::steady_clock::now() - 1s));
}

TEST(RunLoop, StopFromAnotherThreadEndsRun) {
  RunLoop loop;
  std::atomic<bool> running{false};
  loop.post([&] { running = true; });
  // Waits until posted work has run, so that stop surely lands while run is active and not before
  // it.
  std::thread stopper([&] {
    while (!running) std::this_thread::yield();
    loop.stop();
  });
  loop.run();
  stopper.join();
  EXPECT_TRUE(running);
}

TEST(RunLoop, StopBeforeRunIsNotLost) {
  RunLoop loop;
  loop.stop();
  // With no condition given, true can only come from the stop. A lost stop would show as false
  // after the full wait.
  EXPECT_TRUE(loop.runFor(kWait));  // returns at once, not at the deadline
}

TEST(RunLoop, CurrentIsTheRunningLoopElseTheThreadsOwn) {
  EXPECT_EQ(&RunLoop::current(), &RunLoop::main());
  RunLoop loop;
  RunLoop* inside = nullptr;
  // Read from inside posted work, because only there is this loop the running one.
  loop.post([&] { inside = &RunLoop::current(); });
  loop.runFor(kWait, [&] { return inside != nullptr; });
  EXPECT_EQ(inside, &loop);
  EXPECT_TRUE(!loop.isCurrent());

  // A thread that runs no loop still gets one, the same at both calls and different from the main
  // one. The pointers are only compared after the thread has ended, not followed.
  RunLoop* first = nullptr;
  RunLoop* second = nullptr;
  std::thread([&] {
    first = &RunLoop::current();
    second = &RunLoop::current();
  }).join();
  EXPECT_EQ(first, second);
  EXPECT_NE(first, &RunLoop::main());
}

TEST(RunLoop, DelayedWorkWaitsForTheManualClock) {
  auto clock = std::make_shared<ManualClock>();
  RunLoop loop(clock);
  int fired = 0;
  loop.postAfter(60s, [&] { ++fired; });
  loop.runFor(20ms);
  EXPECT_EQ(fired, 0);
  // One second short of the due time: 59 of 60 seconds must not fire. The next advance reaches
  // exactly 60, which counts as due.
  clock->advance(59s);
  loop.runFor(20ms);
  EXPECT_EQ(fired, 0);
  clock->advance(1s);
  EXPECT_TRUE(loop.runFor(kWait, [&] { return fired == 1; }));
}

TEST(RunLoop, ReplacingTheClockMovesTimersToTheNewOne) {
  // The loop holds the only reference to its first clock: replacing it must
  // not touch that clock after it is gone.
  RunLoop loop(std::make_shared<ManualClock>());
  auto clock = std::make_shared<ManualClock>();
  loop.setClock(clock);
  int fired = 0;
  // Added after the swap, so an advance of the new clock alone has to make it due.
  loop.postAfter(1h, [&] { ++fired; });
  clock->advance(1h);
  EXPECT_TRUE(loop.runFor(kWait, [&] { return fired == 1; }));
  // A subscription may also outlive its clock.
  platform::Clock::Subscription orphan;
  {
    ManualClock gone;
    orphan = gone.onAdvance([] {});
  }
  orphan.reset();
}

TEST(RunLoop, RealClockTimerFires) {
  RunLoop loop;
  bool fired = false;
  // The handle is kept in a variable because destroying it would invalidate the timer before it
  // could fire.
  auto timer = loop.addTimer(5ms, false, [&] { fired = true; });
  EXPECT_TRUE(loop.runFor(kWait, [&] { return fired; }));
  // A one-shot timer is spent once it has fired.
  EXPECT_FALSE(timer.isValid());
}

TEST(RunLoop, RepeatingTimerFiresOncePerIntervalAndSkipsMissedFirings) {
  auto clock = std::make_shared<ManualClock>();
  RunLoop loop(clock);
  int fired = 0;
  auto timer = loop.addTimer(60s, true, [&] { ++fired; });
  for (int expected = 1; expected <= 3; ++expected) {
    clock->advance(60s);
    // Waiting for each firing before the next advance keeps the intervals apart; two advances in a
    // row could count as one late firing.
    ASSERT_TRUE(loop.runFor(kWait, [&] { return fired == expected; }));
  }
  // Six hours late: fires once, then resumes at its interval.
  clock->advance(6h);
  // Six hours hold 360 intervals of 60 seconds, yet the count goes from 3 to 4 and not to 363. The
  // short run after it would show any firing made up later.
  ASSERT_TRUE(loop.runFor(kWait, [&] { return fired == 4; }));
  loop.runFor(20ms);
  EXPECT_EQ(fired, 4);
  EXPECT_TRUE(timer.isValid());
  const auto next = timer.fireDate();
  // The next date must lie ahead of the clock by at most one interval, so the timer neither stays
  // overdue nor drifts away.
  EXPECT_GT(next, clock->now());
  EXPECT_LE(next, clock->now() + 60s);
}

TEST(RunLoop, SetFireDateMovesTheNextFiring) {
  auto clock = std::make_shared<ManualClock>();
  RunLoop loop(clock);
  int fired = 0;
  auto timer = loop.addTimer(6h, false, [&] { ++fired; });
  // Brings the date forward from 6 hours to 10 seconds. The clock then moves only 10 seconds, so
  // the old date cannot be what fires it.
  timer.setFireDate(clock->now() + 10s);
  clock->advance(10s);
  EXPECT_TRUE(loop.runFor(kWait, [&] { return fired == 1; }));
}

TEST(RunLoop, InvalidatedTimerNeverFires) {
  auto clock = std::make_shared<ManualClock>();
  RunLoop loop(clock);
  int fired = 0;
  {
    auto dropped = loop.addTimer(1s, true, [&] { ++fired; });  // destroying the handle invalidates
  }
  auto timer = loop.addTimer(1s, true, [&] { ++fired; });
  // Invalidates from a second thread while the loop is idle. Five seconds then pass, enough for
  // both one-second timers had either survived.
  std::thread([&] { timer.invalidate(); }).join();
  EXPECT_FALSE(timer.isValid());
  clock->advance(5s);
  loop.runFor(30ms);
  EXPECT_EQ(fired, 0);
}

// Once invalidate has returned, the callback must be neither running nor able to start, so its
// owner may free what it uses. The callback holds itself open until the test is about to call
// invalidate, then looks whether that call has already returned.
TEST(RunLoop, InvalidateFromAnotherThreadWaitsForARunningCallback) {
  auto clock = std::make_shared<ManualClock>();
  LoopThread runner(clock);
  std::atomic<int> calls{0};
  std::atomic<bool> invalidateReturned{false};
  std::atomic<bool> invalidating{false};
  std::atomic<bool> returnedDuringCallback{false};
  std::promise<void> entered;
  auto timer = runner.loop.addTimer(1s, true, [&] {
    // Only the first call takes part in the handshake; a second set_value on the promise would
    // throw.
    if (calls++ == 0) {
      entered.set_value();
      while (!invalidating) std::this_thread::yield();
      // Give invalidate every chance to return early (it must not).
      for (int i = 0; i < 1000; ++i) std::this_thread::yield();
      returnedDuringCallback = invalidateReturned.load();
    }
  });
  clock->advance(1s);
  ASSERT_EQ(entered.get_future().wait_for(kWait), std::future_status::ready);
  invalidating = true;
  timer.invalidate();
  // Set only after invalidate returns, so a callback that sees it true was overtaken while still
  // running.
  invalidateReturned = true;
  EXPECT_FALSE(returnedDuringCallback);
  clock->advance(10s);
  std::promise<void> drained;
  // Posted after the advance, so waiting for it shows that the loop has gone on working since
  // then. A timer still alive would have had its chance to raise the count.
  runner.loop.post([&] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_EQ(calls, 1);
}

TEST(RunLoop, TimerMayInvalidateItselfInsideItsCallback) {
  auto clock = std::make_shared<ManualClock>();
  RunLoop loop(clock);
  int fired = 0;
  // Declared first so that the callback can capture it, and assigned before the loop runs. Here
  // invalidate is called on the loop's own thread from within the callback, so it must not wait
  // for that callback to end.
  platform::Timer timer;
  timer = loop.addTimer(1s, true, [&] {
    ++fired;
    timer.invalidate();
  });
  clock->advance(1s);
  ASSERT_TRUE(loop.runFor(kWait, [&] { return fired == 1; }));
  clock->advance(1s);
  loop.runFor(20ms);
  EXPECT_EQ(fired, 1);
}

TEST(RunLoop, HandlesOutliveTheirLoop) {
  // Both handles are declared outside the inner scope, so they are still held when the loop is
  // gone. Invalidate and cancel must then cope with a loop that no longer exists.
  platform::Timer timer;
  platform::Watch watch;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    RunLoop loop;
    timer = loop.addTimer(1h, true, [] {});
    watch = loop.watchReadable(fds[0], [] {});
  }
  timer.invalidate();
  watch.cancel();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(RunLoop, ReadableWatchCallsBackUntilCancelled) {
  RunLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  int calls = 0;
  char byte;
  auto watch = loop.watchReadable(fds[0], [&] {
    // Takes the byte out of the pipe; left there, it would keep the descriptor ready and bring
    // further calls.
    ASSERT_EQ(::read(fds[0], &byte, 1), 1);
    ++calls;
  });
  ASSERT_EQ(::write(fds[1], "a", 1), 1);
  ASSERT_TRUE(loop.runFor(kWait, [&] { return calls == 1; }));
  ASSERT_EQ(::write(fds[1], "b", 1), 1);
  ASSERT_TRUE(loop.runFor(kWait, [&] { return calls == 2; }));
  EXPECT_EQ(byte, 'b');
  watch.cancel();
  // This byte stays unread in the pipe, so a watch still active would be called during the short
  // run.
  ASSERT_EQ(::write(fds[1], "c", 1), 1);
  loop.runFor(30ms);
  EXPECT_EQ(calls, 2);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(RunLoop, WatchKeepsWorkingWhenTheCallerClosesItsDescriptor) {
  RunLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  bool writable = false;
  auto watch = loop.watchWritable(fds[1], [&] { writable = true; });
  const int writeEnd = fds[1];
  ::close(writeEnd);  // the watch holds its own duplicate
  EXPECT_TRUE(loop.runFor(kWait, [&] { return writable; }));
  watch.cancel();
  ::close(fds[0]);
}

TEST(RunLoop, SignalsArriveOnTheLoopNotInTheHandler) {
  RunLoop loop;
  std::vector<int> received;
  std::thread::id ranOn;
  auto watch = loop.watchSignal(SIGUSR1, [&](int signo) {
    received.push_back(signo);
    ranOn = std::this_thread::get_id();
  });
  loop.runFor(10ms);  // lets the watch arm
  // raise runs the handler on this thread before it returns, but the callback has to wait until
  // the loop runs.
  ASSERT_EQ(::raise(SIGUSR1), 0);
  ASSERT_TRUE(loop.runFor(kWait, [&] { return received.size() == 1; }));
  EXPECT_EQ(received[0], SIGUSR1);
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  // A second signal shows that the watch is not spent by the first.
  ASSERT_EQ(::raise(SIGUSR1), 0);
  ASSERT_TRUE(loop.runFor(kWait, [&] { return received.size() == 2; }));
}

TEST(RunLoop, AWatchStaysReadyUntilItsDescriptorIsDrained) {
  RunLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "abc", 3), 3);
  std::string got;
  auto watch = loop.watchReadable(fds[0], [&] {
    char byte;
    if (::read(fds[0], &byte, 1) == 1) got += byte;  // one byte per call: the rest keeps it ready
  });
  // One write of three bytes leads to three calls, so readiness has to be reported by what is left
  // and not by new arrivals.
  ASSERT_TRUE(loop.runFor(kWait, [&] { return got.size() == 3; }));
  EXPECT_EQ(got, "abc");
  watch.cancel();
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(RunLoop, ARegularFileIsAlwaysReady) {
  char path[] = "/tmp/runloop-file-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  RunLoop loop;
  int calls = 0;
  auto watch = loop.watchReadable(fd, [&] { ++calls; });
  EXPECT_TRUE(loop.runFor(kWait, [&] { return calls >= 2; }));
  watch.cancel();
  // The count may have gone beyond 2 by now, so the value at cancel is what must stay unchanged.
  const int seen = calls;
  loop.runFor(20ms);
  EXPECT_EQ(calls, seen);
  ::close(fd);
}

TEST(RunLoop, CancellingClosesTheLoopsDuplicateAtOnce) {
  // The loop is not running: the reader must still see the end as soon as
  // the watch is cancelled and the caller closed its own descriptor.
  RunLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto watch = loop.watchWritable(fds[1], [] {});
  ::close(fds[1]);
  watch.cancel();
  char byte;
  // A read gives 0 only when no write end is open any more. A duplicate still held by the loop
  // would make this read block.
  EXPECT_EQ(::read(fds[0], &byte, 1), 0);
  ::close(fds[0]);
}

TEST(RunLoop, ACallbackMayCancelItsWatchAndRunTheLoopInside) {
  RunLoop loop;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::write(fds[1], "a", 1), 1);
  platform::Watch watch;
  int calls = 0;
  bool nestedRan = false;
  // The byte is never read, so the descriptor stays ready and only the cancel keeps the count at
  // 1. The nested run gives the loop a chance to free the cancelled watch while its callback is
  // still on the stack.
  watch = loop.watchReadable(fds[0], [&] {
    ++calls;
    watch.cancel();
    loop.post([&] { nestedRan = true; });
    loop.runFor(kWait, [&] { return nestedRan; });  // frees what was released meanwhile
    std::string alive = "the callback's own state is still here";
    EXPECT_FALSE(alive.empty());
  });
  ASSERT_TRUE(loop.runFor(kWait, [&] { return calls == 1 && nestedRan; }));
  loop.runFor(20ms);
  EXPECT_EQ(calls, 1);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(RunLoop, ASignalReachesEveryLoopWatchingItAndTheOldActionReturns) {
  // Ignoring the signal first gives the test a known earlier action to find again. It also makes
  // the last raise harmless, as the default action of SIGUSR2 ends the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction before {};
  ASSERT_EQ(::sigaction(SIGUSR2, &ignore, &before), 0);
  LoopThread other;
  RunLoop loop;
  std::atomic<int> onOther{0};
  int here = 0;
  auto first = loop.watchSignal(SIGUSR2, [&](int) { ++here; });
  // The other loop tells this one, so that this one's wait ends when both have it.
  auto second = other.loop.watchSignal(SIGUSR2, [&](int) {
    ++onOther;
    loop.post([] {});
  });
  ASSERT_EQ(::raise(SIGUSR2), 0);
  EXPECT_TRUE(loop.runFor(kWait, [&] { return here == 1 && onOther == 1; }));
  first.cancel();
  second.cancel();
  struct sigaction now {};
  // With no new action given, sigaction only reports the current one.
  ASSERT_EQ(::sigaction(SIGUSR2, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  ASSERT_EQ(::raise(SIGUSR2), 0);  // ignored again, and nobody is told
  loop.runFor(20ms);
  EXPECT_EQ(here, 1);
  ::sigaction(SIGUSR2, &before, nullptr);
}

}  // namespace
