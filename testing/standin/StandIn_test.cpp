// Every stand-in ends when its standard input ends, as it does on "quit",
// whatever that input is: a pipe whose writer closed it, or /dev/null.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/system/Spawn.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using namespace std::chrono_literals;

struct StandIn {
  const char* name;
  std::vector<std::string> command;  // program and arguments
};

void PrintTo(const StandIn& s, std::ostream* os) { *os << s.name; }

class StandInInput : public ::testing::TestWithParam<StandIn> {};

TEST_P(StandInInput, EndsAtTheEndOfItsInput) {
  testkit::SandboxRoot root;
  for (const bool devNull : {true, false}) {
    platform::SpawnOptions options;
    options.path = GetParam().command.front();
    options.arguments.assign(GetParam().command.begin() + 1, GetParam().command.end());
    options.pipeStdin = !devNull;  // else /dev/null
    options.pipeStdout = true;
    auto child = platform::ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    // Started and serving, then its input ends.
    ASSERT_TRUE(child->readStdoutLine(30s));
    if (!devNull) child->closeStdin();
    const auto status = child->wait(30s);
    ASSERT_TRUE(status) << (devNull ? "/dev/null" : "closed pipe") << ": still running";
    EXPECT_TRUE(status->exited) << (devNull ? "/dev/null" : "closed pipe");
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, StandInInput,
    ::testing::Values(StandIn{"settings_server", {SETTINGS_SERVER, "--domains", "com.quarix.x", "--no-announce"}},
                      StandIn{"service_manager", {SERVICE_MANAGER}},
                      StandIn{"xpc_test_peer", {XPC_TEST_PEER, "listen"}},
                      StandIn{"ipc_test_server", {IPC_TEST_SERVER, "com.quarix.test.input"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
