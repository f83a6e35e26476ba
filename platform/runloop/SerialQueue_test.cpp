/*
 * Checks the serial queue, the background pool and the once flag by what work leaves behind. An
 * empty or small sync often serves as a barrier: when it returns, everything queued earlier has
 * run and its results can be read.
 */
#include "platform/runloop/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "platform/runloop/BackgroundPool.h"
#include "platform/runloop/ManualClock.h"
#include "platform/runloop/Once.h"

using namespace std::chrono_literals;

namespace {

TEST(SerialQueue, RunsWorkOneAtATimeInOrderOnItsWorker) {
  platform::SerialQueue queue("com.quarix.test.serial");
  EXPECT_EQ(queue.label(), "com.quarix.test.serial");
  std::vector<int> order;
  std::atomic<int> inside{0};
  bool overlapped = false;
  for (int i = 0; i < 50; ++i) {
    queue.async([&, i] {
      // The counter is 0 on entry unless another item is still between its two steps.
      if (inside++ != 0) overlapped = true;
      order.push_back(i);
      --inside;
    });
  }
  bool onWorker = false;
  // Queued behind the 50 items, so after it the plain vector and flag can be read from this
  // thread.
  queue.sync([&] { onWorker = queue.isCurrent(); });
  EXPECT_TRUE(onWorker);
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(SerialQueue, SyncOnItsOwnQueueRunsAtOnce) {
  platform::SerialQueue queue("nested");
  int value = 0;
  // The inner sync would wait for the item it is part of if it were queued, and the test would
  // hang.
  queue.sync([&] { queue.sync([&] { value = 7; }); });
  EXPECT_EQ(value, 7);
}

TEST(SerialQueue, SyncPassesExceptionsToTheCaller) {
  platform::SerialQueue queue("throws");
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  int after = 0;
  queue.sync([&] { after = 1; });  // the worker survived
  EXPECT_EQ(after, 1);
}

TEST(SerialQueue, DestroyingRunsWhatIsQueued) {
  std::atomic<int> ran{0};
  {
    platform::SerialQueue queue("drain");
    // The count is read after the closing brace, when the destructor has run what was queued and
    // joined the worker.
    for (int i = 0; i < 20; ++i) queue.async([&] { ++ran; });
  }
  EXPECT_EQ(ran, 20);
}

TEST(SerialQueue, AsyncAfterFollowsTheQueueClock) {
  auto clock = std::make_shared<runlooptest::ManualClock>();
  platform::SerialQueue queue("delayed", clock);
  std::promise<void> fired;
  queue.asyncAfter(6h, [&] { fired.set_value(); });
  auto done = fired.get_future();
  // Lets the worker pass everything due so far, so the timeout below shows that the delayed work
  // is really waiting for the clock.
  queue.sync([] {});
  EXPECT_EQ(done.wait_for(0s), std::future_status::timeout);
  clock->advance(6h);
  EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
}

TEST(BackgroundPool, RunsWorkConcurrently) {
  // Two tasks that each wait for the other can only finish on two threads.
  std::promise<void> a, b;
  auto fa = a.get_future().share();
  auto fb = b.get_future().share();
  std::promise<void> bothDone;
  std::atomic<int> finished{0};
  auto& queue = platform::globalQueue(platform::QueuePriority::Background);
  queue.execute([&, fb] {
    a.set_value();
    fb.wait();
    if (++finished == 2) bothDone.set_value();
  });
  queue.execute([&, fa] {
    b.set_value();
    fa.wait();
    if (++finished == 2) bothDone.set_value();
  });
  EXPECT_EQ(bothDone.get_future().wait_for(20s), std::future_status::ready);
  // The two priorities share one queue object.
  EXPECT_EQ(&platform::globalQueue(platform::QueuePriority::High), &queue);
}

TEST(Once, RunsTheInitialiserOnceAcrossThreads) {
  platform::OnceFlag flag;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  // Eight threads race for the same flag, and the join makes sure each call has returned before
  // the count is read.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { platform::callOnce(flag, [&] { ++runs; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs, 1);
}

}  // namespace
