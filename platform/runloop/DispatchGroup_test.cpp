/*
 * Checks the group's count from three sides: pool tasks held back by a shared gate, a manual enter
 * and leave across threads, and an empty group. The zero and 10 ms waits prove that something has
 * not happened yet, while the 20 s waits only bound a failing run.
 */
#include "platform/runloop/DispatchGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/runloop/BackgroundPool.h"
#include "platform/runloop/SerialQueue.h"

using namespace std::chrono_literals;

namespace {

TEST(DispatchGroup, NotifyRunsAfterTheLastLeave) {
  platform::DispatchGroup group;
  platform::SerialQueue queue("notify");
  std::atomic<int> done{0};
  std::promise<int> seen;
  std::promise<void> release;
  auto gate = release.get_future().share();
  for (int i = 0; i < 4; ++i)
    group.async(platform::globalQueue(), [&, gate] {
      // Each task holds its own copy of the shared future, so one `set_value` frees all four.
      // Until then the count stays at 4 and the notification cannot run.
      gate.wait();
      ++done;
    });
  group.notify(queue, [&] { seen.set_value(done.load()); });
  auto result = seen.get_future();
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(result.get(), 4);
}

TEST(DispatchGroup, WaitTimesOutWhileWorkIsOutstanding) {
  platform::DispatchGroup group;
  EXPECT_TRUE(group.wait(0s));  // empty group
  group.enter();
  EXPECT_FALSE(group.wait(10ms));
  // Leaving from a second thread lets the count reach zero while this one may already be blocked
  // in `wait`.
  std::thread leaver([&] { group.leave(); });
  EXPECT_TRUE(group.wait(20s));
  leaver.join();
}

TEST(DispatchGroup, NotifyOnAnEmptyGroupRunsAtOnceAndUnbalancedLeaveThrows) {
  platform::DispatchGroup group;
  platform::SerialQueue queue("empty");
  std::promise<void> ran;
  group.notify(queue, [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_THROW(group.leave(), std::logic_error);
}

}  // namespace
