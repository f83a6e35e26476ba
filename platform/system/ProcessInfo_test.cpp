/*
 * Checks the /proc readers against a real child, against pids that name no process, and against
 * the test process itself. The child has to be killed and also waited for before the checks that
 * it is gone, since an ended process keeps its pid and its /proc entry until it is reaped. The
 * start time cache is checked against the direct read in the same way.
 */
#include "platform/system/ProcessInfo.h"
#include "platform/system/ProcessStartTimes.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>

#include "platform/system/Spawn.h"

namespace {

std::optional<platform::ChildProcess> sleepingChild() {
  platform::SpawnOptions options;
  options.path = "/bin/sleep";
  // Thirty seconds outlasts the checks; the tests kill the child rather than let it finish.
  options.arguments = {"30"};
  return platform::ChildProcess::spawn(options);
}

TEST(ProcessInfoTest, DescribesARunningChild) {
  auto child = sleepingChild();
  ASSERT_TRUE(child);
  auto exe = platform::processExecutablePath(child->pid());
  ASSERT_TRUE(exe);
  // The exe link names the resolved file, so the expected path has its symbolic links resolved
  // too, for instance where /bin links to /usr/bin.
  EXPECT_EQ(*exe, std::filesystem::canonical("/bin/sleep").string());
  auto record = platform::processRecord(child->pid());
  ASSERT_TRUE(record);
  EXPECT_EQ(record->pid, child->pid());
  EXPECT_EQ(record->parentPid, getpid());
  EXPECT_EQ(record->name, "sleep");
  EXPECT_EQ(record->realUid, getuid());
  EXPECT_EQ(record->effectiveUid, geteuid());
  EXPECT_EQ(record->effectiveGid, getegid());
  ASSERT_TRUE(child->kill(SIGKILL));
  ASSERT_TRUE(child->wait(std::chrono::seconds(30)));
  EXPECT_FALSE(platform::processRecord(child->pid()));
  EXPECT_FALSE(platform::processExecutablePath(child->pid()));
}

TEST(ProcessInfoTest, NoSuchProcess) {
  // The last value lies far above the highest pid Linux hands out, so it passes the sign check and
  // fails at /proc instead.
  for (pid_t pid : {0, -1, 0x7ffffff0}) {
    EXPECT_FALSE(platform::processRecord(pid)) << pid;
    EXPECT_FALSE(platform::processExecutablePath(pid)) << pid;
  }
  auto self = platform::processExecutablePath(getpid());
  ASSERT_TRUE(self);
  EXPECT_EQ(*self, std::filesystem::canonical("/proc/self/exe").string());
}

TEST(ProcessInfoTest, BootTimeIsInThePastAndStable) {
  auto boot = platform::bootTime();
  ASSERT_TRUE(boot);
  EXPECT_GT(*boot, 946684800);  // after 2000
  EXPECT_LE(*boot, std::time(nullptr));
  EXPECT_EQ(platform::bootTime(), boot);
}

// A known process keeps its start time while it lives, and has none once it
// is gone (its pid may then name another).
TEST(ProcessStartTimesTest, AKnownProcessIsForgottenOnceItIsGone) {
  auto child = sleepingChild();
  ASSERT_TRUE(child);
  platform::ProcessStartTimes times;
  const auto start = platform::processStartTime(child->pid());
  ASSERT_TRUE(start);
  EXPECT_EQ(times.startTime(child->pid()), start);
  EXPECT_EQ(times.startTime(child->pid()), start);  // known now
  ASSERT_TRUE(child->kill(SIGKILL));
  ASSERT_TRUE(child->wait(std::chrono::seconds(30)));
  // The pid is still in the cache here, so the answer must come from noticing that the process has
  // gone, not from the stored value.
  EXPECT_FALSE(times.startTime(child->pid()));
  for (pid_t pid : {0, -1, 0x7ffffff0}) EXPECT_FALSE(times.startTime(pid)) << pid;
}

}  // namespace
