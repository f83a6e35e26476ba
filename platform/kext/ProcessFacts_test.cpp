#include "platform/kext/ProcessFacts.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/system/Spawn.h"

namespace {

using platform::kext::ProcessFacts;

std::string commOf(pid_t pid) {
  std::string name;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
  return name;
}

// A shell that executes `sleep` once told to on its input.
std::optional<platform::ChildProcess> shellThatExecutesSleep() {
  platform::SpawnOptions options;
  options.path = "/bin/sh";
  options.arguments = {"-c", "read line; exec sleep 60"};
  options.pipeStdin = true;
  return platform::ChildProcess::spawn(options);
}

// The name is kept for the process, and read again after it executes a
// program: the execution's own lookup still sees the old name, later ones
// the new program's.
TEST(ProcessFacts, AProcessThatExecutesANewProgramIsNamedByIt) {
  auto child = shellThatExecutesSleep();
  ASSERT_TRUE(child);
  ProcessFacts facts;
  const pid_t pid = child->pid();
  const auto before = facts.of(pid, false);
  EXPECT_EQ(before.name, "sh");
  EXPECT_EQ(before.user, ::geteuid());
  EXPECT_EQ(facts.of(pid, false).name, "sh");
  EXPECT_EQ(facts.of(pid, true).name, "sh");  // the execution is under way
  ASSERT_TRUE(child->writeStdin("go\n"));
  for (int i = 0; i < 500 && commOf(pid) != "sleep"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(commOf(pid), "sleep");
  EXPECT_EQ(facts.of(pid, false).name, "sleep");
  EXPECT_EQ(facts.of(pid, false).name, "sleep");
  child->kill(SIGKILL);
  child->wait(std::chrono::seconds(10));
  // Gone (and reaped): no user, no name.
  const auto gone = facts.of(pid, false);
  EXPECT_FALSE(gone.user);
  EXPECT_EQ(gone.name, "");
}

TEST(ProcessFacts, NoProcessHasNoFacts) {
  ProcessFacts facts;
  for (pid_t pid : {0, -1}) {
    const auto none = facts.of(pid, false);
    EXPECT_FALSE(none.user);
    EXPECT_EQ(none.name, "");
  }
}

}  // namespace
