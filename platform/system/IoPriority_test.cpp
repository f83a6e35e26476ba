/*
 * Checks I/O priorities by reading them back from the kernel, for a thread that runs before the
 * change, the calling thread and one started after it.
 */
#include "platform/system/IoPriority.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The 1 selects a single thread by its id, and id 0 means the calling thread.
long ioPriorityOf(pid_t thread) { return ::syscall(SYS_ioprio_get, 1, static_cast<int>(thread)); }

// The process's class reaches threads that run already and threads started later.
TEST(IoPriorityTest, TheProcessClassReachesEveryThread) {
  std::atomic<pid_t> early{0};
  std::atomic<bool> release{false};
  std::thread before([&] {
    // The stored id also signals that the thread runs; it then spins so that it still exists when
    // its priority is read.
    early = static_cast<pid_t>(::syscall(SYS_gettid));
    while (!release) std::this_thread::yield();
  });
  while (early == 0) std::this_thread::yield();

  ASSERT_TRUE(platform::setProcessIoPriority(platform::IoClass::BestEffort, 7)) << errno;
  // Class 2 sits above the 13 level bits: 16384 + 7 = 16391.
  const long expected = (2 << 13) | 7;
  EXPECT_EQ(ioPriorityOf(0), expected);
  EXPECT_EQ(ioPriorityOf(early), expected);
  long later = 0;
  std::thread after([&] { later = ioPriorityOf(0); });
  after.join();
  EXPECT_EQ(later, expected);
  release = true;
  before.join();

  ASSERT_TRUE(platform::setThreadIoPriority(0, platform::IoClass::Idle));
  EXPECT_EQ(ioPriorityOf(0), 3 << 13);
}

}  // namespace
