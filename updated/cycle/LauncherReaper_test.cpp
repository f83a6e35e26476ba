// Launchers the daemon stopped waiting for: real children, reaped when they
// end, their status file removed only when nobody will read it.

#include "updated/cycle/LauncherReaper.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
using refresh::cycle::LauncherReaper;

// A child of this process that runs until told to end: `cat` on a pipe.
class Child {
 public:
  Child() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(fds[0], 0);
      char* const arguments[] = {const_cast<char*>("/bin/cat"), nullptr};
      ::execv("/bin/cat", arguments);
      ::_exit(127);
    }
    ::close(fds[0]);
    input_ = fds[1];
  }
  ~Child() {
    end();
    // A child no reaper took (or left) is not left behind by the test.
    if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  void end() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
  }
  pid_t pid() const { return pid_; }
  // Gone from the process table: reaped, not a zombie.
  bool reaped() const { return !fs::exists("/proc/" + std::to_string(pid_)); }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

class LauncherReaperTest : public ::testing::Test {
 protected:
  LauncherReaperTest() { std::ofstream(status_) << "launcher status"; }
  testkit::TempDir folder_{"quarix-reaper"};
  const std::string status_ = (folder_.path() / "quarixhandoff.pid").string();
};

TEST_F(LauncherReaperTest, AnEndedLauncherIsReapedAndItsStatusFileKeptOnlyWhenSomebodyReadsIt) {
  struct Row {
    const char* name;
    bool keepStatus;
    bool newerLauncher;  // another launcher starts before this one ends
    bool statusRemains;
  };
  const Row rows[] = {
      {"cancelled", false, false, false},
      {"daemon stopping", true, false, true},
      {"a newer launcher owns the file", false, true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::ofstream(status_) << "launcher status";
    LauncherReaper reaper(status_);
    Child child;
    ASSERT_GT(child.pid(), 0);
    reaper.adopt(child.pid(), row.keepStatus);
    if (row.newerLauncher) reaper.launcherStarting();
    EXPECT_FALSE(child.reaped());
    child.end();
    ASSERT_TRUE(testkit::eventually([&] { return child.reaped(); }));
    // The reap and its unlink are one step under the reaper's lock, which
    // this call takes: afterwards the file's fate is settled.
    reaper.launcherStarting();
    EXPECT_EQ(fs::exists(status_), row.statusRemains);
  }
}

TEST_F(LauncherReaperTest, SeveralLaunchersAreReapedEachAtItsEndAndTheReaperStopsWhileOneStillRuns) {
  Child first;
  Child second;
  {
    LauncherReaper reaper(status_);
    reaper.adopt(first.pid(), false);
    reaper.adopt(second.pid(), false);
    second.end();
    ASSERT_TRUE(testkit::eventually([&] { return second.reaped(); }));
    EXPECT_FALSE(first.reaped());
  }
  // The reaper is gone without waiting for the launcher that runs on.
  EXPECT_FALSE(first.reaped());
}

}  // namespace
