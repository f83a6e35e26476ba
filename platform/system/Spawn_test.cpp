/*
 * Starts real programs through ChildProcess and runCommand and checks what comes back: output,
 * exit codes, signals and errno. The time-out tests set limits of 20 and 50 ms against a sleep of
 * 60 seconds, and the other waits allow 30 seconds or more, so a slow machine should not change a
 * result. Where a child must be looked at after its handle is gone, the test keeps the process id
 * and asks the kernel directly.
 */
#include "platform/system/Spawn.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>

namespace {

using std::chrono::seconds;

TEST(SpawnTest, PipesAllThreeStreams) {
  platform::SpawnOptions options;
  options.path = "/bin/sh";
  options.arguments = {"-c", "read line; echo \"out:$line:$QX_VAR\"; echo err >&2; exit 7"};
  options.environment = {{"QX_VAR", "v1"}};
  options.pipeStdin = options.pipeStdout = options.pipeStderr = true;
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  ASSERT_TRUE(child->writeStdin("hello\n"));
  child->closeStdin();
  EXPECT_EQ(child->readStdoutLine(seconds(30)), "out:hello:v1");
  EXPECT_FALSE(child->readStdoutLine(seconds(30)));  // end of output
  auto status = child->wait(seconds(30));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 7);
  EXPECT_FALSE(status->success());
  // The four bytes of "err\n" wait in the pipe although the child is already reaped, so the handle
  // must keep its read end open past wait(). The zeroed buffer supplies the terminator that
  // EXPECT_STREQ needs.
  char buf[16] = {};
  EXPECT_EQ(::read(child->stderrFd(), buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "err\n");
}

TEST(SpawnTest, WaitTimesOutThenKillReportsTheSignal) {
  platform::SpawnOptions options;
  options.path = "/bin/sleep";
  options.arguments = {"60"};
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  // A wait that times out must leave the child alone: it still runs and can take the signal below.
  EXPECT_FALSE(child->wait(std::chrono::milliseconds(20)));
  EXPECT_TRUE(child->running());
  ASSERT_TRUE(child->kill(SIGTERM));
  auto status = child->wait(seconds(30));
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->exited);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_FALSE(child->kill(SIGTERM));  // already reaped
}

TEST(SpawnTest, DestroyingTheHandleEndsTheChild) {
  pid_t pid;
  {
    platform::SpawnOptions options;
    options.path = "/bin/sleep";
    options.arguments = {"60"};
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    pid = child->pid();
    // `moved` is destroyed before `child`, so it ends the process, and the emptied handle then has
    // nothing left to kill.
    platform::ChildProcess moved = std::move(*child);
    EXPECT_EQ(moved.pid(), pid);
  }
  // Signal 0 only asks whether the process exists. A killed child that nobody reaped would still
  // be found, so ESRCH proves both steps.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

TEST(SpawnTest, WritingToAChildThatHasEndedFailsWithoutEndingUs) {
  platform::SpawnOptions options;
  options.path = "/bin/true";
  options.pipeStdin = true;
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  // Waiting first makes sure the child's read end is closed; otherwise the text could land in the
  // pipe's buffer and the write would succeed.
  ASSERT_TRUE(child->wait(seconds(30)));
  // Nobody reads the pipe any more: the write fails (EPIPE) and no SIGPIPE ends this process.
  EXPECT_FALSE(child->writeStdin("too late\n"));
  EXPECT_EQ(errno, EPIPE);
  // A SIGPIPE that was blocked during the write but left pending would strike once unblocked, so
  // none may remain.
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(SpawnTest, MissingProgramIsNotStarted) {
  platform::SpawnOptions options;
  options.path = "/nonexistent/program";
  EXPECT_FALSE(platform::ChildProcess::spawn(options));
  EXPECT_FALSE(platform::runCommand("/nonexistent/program", {}).started);
}

TEST(SpawnTest, RunCommandCollectsLargeOutputOnBothStreams) {
  // 300 KB on each stream: more than a pipe holds, so both must be drained as it runs.
  auto result = platform::runCommand(
      "/bin/sh",
      {"-c", "head -c 300000 /dev/zero | tr '\\0' o; head -c 300000 /dev/zero | tr '\\0' e >&2; cat"},
      std::chrono::minutes(2), "tail");
  ASSERT_TRUE(result.started);
  EXPECT_TRUE(result.status.success());
  EXPECT_FALSE(result.timedOut);
  // The closing `cat` copies standard input, so "tail" behind the 300000 letters shows that the
  // input arrived too.
  EXPECT_EQ(result.standardOutput, std::string(300000, 'o') + "tail");
  EXPECT_EQ(result.standardError, std::string(300000, 'e'));
}

TEST(SpawnTest, RunCommandKillsOnTimeOut) {
  auto result = platform::runCommand("/bin/sleep", {"60"}, std::chrono::milliseconds(50));
  ASSERT_TRUE(result.started);
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.status.signal, SIGKILL);
}

TEST(SpawnTest, NullOutputWorkingFolderAndDetach) {
  platform::SpawnOptions options;
  options.path = "/bin/sh";
  options.arguments = {"-c", "pwd; readlink /proc/self/fd/1 >&2; sleep 60"};
  options.nullOutput = true;
  options.workingDirectory = "/";
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  const pid_t pid = child->pid();
  child->detach();
  child.reset();
  // The handle let the child go: it still runs, with no pipe of ours.
  EXPECT_EQ(::kill(pid, 0), 0);
  ::kill(pid, SIGKILL);
  int status = 0;
  // The child still belongs to this process, so the test reaps it itself.
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
}

}  // namespace
