// Registration against two real processes: the service manager's stand-in
// with its key server and the kernel extension's stand-in. The lines the
// object writes are read back from the diagnostics log of the test's root.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/diaglog/GzipTestReader.h"
#include "platform/core/SystemPath.h"
#include "platform/kext/DevicePort.h"
#include "platform/kext/DeviceProtocol.h"
#include "scanserver/kextcontrol/KextRegistration.h"
#include "scanserver/kextcontrol/QMEKextControl.h"
#include "testing/kextsim/KextSimProcess.h"
#include "testing/servicemanager/ServiceManagerProcess.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;
using kextsim::KextSimProcess;
using servicemanager::ServiceManagerProcess;

namespace {

// Moves on one character after each hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Counts only entries equal to the whole line, where `occurrences` also finds text inside a line.
std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class KextControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (auto folder : {"/Library/Logs", "/var/run", "/tmp", "/dev"}) root.makeDir(folder);
    // This process keeps the log, so its lines can be read back.
    quarix_diagnostics("test", "start");
    ASSERT_TRUE(testkit::eventually([] { return quarix_diagnostics_role() == DiagnosticsRole::server; }));
  }
  void TearDown() override {
    // The control's destructor writes a "Disconnecting" line, so it has to go before the log is
    // finished. `control` refers to nothing after this.
    holder.reset();
    quarix_diagnostics_final();
  }

  std::string log() {
    // The tests look for lines written a moment ago, hence the sync before the file is read.
    quarix_diagnostics_sync();
    return diaglogtest::readGzip(platform::systemPath("/Library/Logs/QuarixDiagnostics.gz")).text;
  }

  // Runs `connect` on a thread of its own.
  std::future<bool> connectInBackground() {
    // The async policy forces a real thread. A deferred call would start only at `get`, and
    // `answers` would never see it ready.
    return std::async(std::launch::async, [this] { return control.connect(); });
  }
  // The counter rises when an attempt begins, so reaching 3 means that two attempts have failed
  // and their pauses are over.
  bool attemptsReach(std::uint64_t count) {
    return testkit::eventually([&] { return control.attempts() >= count; });
  }
  static bool answers(std::future<bool>& connecting) {
    return connecting.wait_for(60s) == std::future_status::ready;
  }

  const std::string pid = std::to_string(::getpid());
  testkit::SandboxRoot root;
  // Held by pointer so that `TearDown` can end it early. It must stay declared before `control`,
  // which is bound to the object it owns.
  std::unique_ptr<QMEKextControl> holder = std::make_unique<QMEKextControl>(platform::kext::makeDevicePort());
  QMEKextControl& control = *holder;
};

TEST_F(KextControlTest, RegistersWithTheKeyOfTheKeyServer) {
  ServiceManagerProcess manager({"--key-server", "0a0b"});
  ASSERT_TRUE(manager.waitReady());
  KextSimProcess sim({"--key", "0a0b"});
  ASSERT_TRUE(sim.waitReady());

  EXPECT_TRUE(control.connect());
  EXPECT_GE(control.fd(), 0);
  EXPECT_TRUE(manager.waitFor("retrieveKey 0a0b"));
  EXPECT_TRUE(sim.waitForLine("registered " + pid));
  // Registered, the channels open.
  EXPECT_TRUE(control.port()->openChannel(0));

  // Connected already: nothing is opened again.
  EXPECT_TRUE(control.connect());
  // The second call returned before the counter, so only the first one is counted.
  EXPECT_EQ(control.attempts(), 1u);
  control.disconnect();
  EXPECT_EQ(control.fd(), -1);
  EXPECT_TRUE(sim.waitForLine("unregistered " + pid));
  EXPECT_EQ(countOf(sim.seen(), "control open " + pid), 1u);

  const auto text = log();
  std::size_t at = 0;
  // Each search starts where the previous line was found, so the second "Connecting" can only be
  // the one from the repeated call. A missing line leaves `at` at npos, and the lines after it
  // fail as well.
  for (const char* line :
       {"Connecting to the oas kext", "Establishing a socket communication with the oas kext...",
        "Connected to the oas kext", "Registration with oas kext successful", "Connecting to the oas kext",
        "Disconnecting from the oas kext"}) {
    at = text.find(line, at);
    EXPECT_NE(at, std::string::npos) << line << " in order in\n" << text;
  }
  EXPECT_EQ(occurrences(text, "Unable to"), 0u);
}

TEST_F(KextControlTest, WaitsForTheServiceManagerWritingOneFailureLine) {
  KextSimProcess sim({"--key", "0a0b"});
  ASSERT_TRUE(sim.waitReady());
  auto connecting = connectInBackground();
  // With no service manager running, two full failures lie behind the third attempt, enough to
  // show a repeated log line.
  ASSERT_TRUE(attemptsReach(3));

  ServiceManagerProcess manager({"--key-server", "0a0b"});
  ASSERT_TRUE(manager.waitReady());
  ASSERT_TRUE(answers(connecting));
  EXPECT_TRUE(connecting.get());
  EXPECT_TRUE(sim.waitForLine("registered " + pid));

  const auto text = log();
  EXPECT_EQ(occurrences(text, "Error in establishing DO connection to ServiceManager"), 1u) << text;
  // The missing manager has already used up the single failure line of this run, so the general
  // one is held back.
  EXPECT_EQ(occurrences(text, "Unable to register with oas kext"), 0u) << text;
  EXPECT_EQ(occurrences(text, "Registration with oas kext successful"), 1u) << text;
}

TEST_F(KextControlTest, ARefusedKeyIsTriedAgainOnANewSocket) {
  ServiceManagerProcess manager({"--key-server", "0a0b"});
  ASSERT_TRUE(manager.waitReady());
  KextSimProcess sim({"--key", "0a0b", "--refuse-keys", "2"});
  ASSERT_TRUE(sim.waitReady());

  EXPECT_TRUE(control.connect());
  EXPECT_TRUE(sim.waitForLine("registered " + pid));
  // Two refusals and then an acceptance: three sockets opened, the first two closed, the third
  // kept. The log still has one failure line for both refusals.
  EXPECT_EQ(countOf(sim.seen(), "refused " + pid + " key"), 2u);
  EXPECT_EQ(countOf(sim.seen(), "control open " + pid), 3u);
  EXPECT_EQ(countOf(sim.seen(), "control closed " + pid), 2u);
  EXPECT_EQ(occurrences(log(), "Unable to register with oas kext"), 1u);
}

// Without a key `connect` still opens the socket but never registers on it, so the extension has
// nothing to refuse until the manager is given a key.
TEST_F(KextControlTest, WithoutAKeyNothingIsPresented) {
  ServiceManagerProcess manager({"--key-server", "none"});
  ASSERT_TRUE(manager.waitReady());
  KextSimProcess sim;
  ASSERT_TRUE(sim.waitReady());
  auto connecting = connectInBackground();
  ASSERT_TRUE(manager.waitFor("retrieveKey none"));
  ASSERT_TRUE(manager.waitFor("retrieveKey none"));

  manager.send("key-server 0c");
  ASSERT_TRUE(answers(connecting));
  EXPECT_TRUE(connecting.get());
  EXPECT_TRUE(sim.waitForLine("registered " + pid));
  // The key was the first one presented.
  EXPECT_EQ(countOf(sim.seen(), "refused " + pid + " key"), 0u);
  EXPECT_EQ(occurrences(log(), "Unable to register with oas kext"), 1u);
}

TEST_F(KextControlTest, AFailedConnectIsWrittenAtEveryAttempt) {
  ServiceManagerProcess manager({"--key-server", "0a0b"});
  ASSERT_TRUE(manager.waitReady());
  {
    // The socket of a kernel extension that is gone.
    auto stale = platform::kext::device::packetSocket();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, platform::kext::device::controlSocketPath().c_str());
    ASSERT_EQ(::bind(stale.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  }
  auto connecting = connectInBackground();
  ASSERT_TRUE(attemptsReach(3));
  KextSimProcess sim;
  ASSERT_TRUE(sim.waitReady());
  ASSERT_TRUE(answers(connecting));
  EXPECT_TRUE(connecting.get());

  const auto text = log();
  // This line is not limited to one per run, so the two failures before the third attempt each
  // write it. There is no upper bound, because more attempts may fail before the simulator is
  // ready.
  EXPECT_GE(occurrences(text, "Unable to establish connection with the oas kext"), 2u) << text;
  EXPECT_EQ(occurrences(text, "Unable to register with oas kext"), 1u) << text;
}

TEST_F(KextControlTest, AnotherThreadEndsTheWait) {
  // Nothing runs to answer, so `connect` can end only through the cancel.
  auto connecting = connectInBackground();
  ASSERT_TRUE(attemptsReach(2));
  control.cancelConnect();
  ASSERT_TRUE(answers(connecting));
  EXPECT_FALSE(connecting.get());
  EXPECT_EQ(control.fd(), -1);
  // Cancelled for good: a later connect that would have to wait answers NO.
  EXPECT_FALSE(control.connect());
}

// In the background: the loop that asked runs on meanwhile and hears the answer.
TEST_F(KextControlTest, ABackgroundRegistrationAnswersOnTheLoop) {
  platform::RunLoop loop;
  std::optional<bool> answer;
  // Declared after `loop` and `answer`, so it is destroyed first and joins its thread while both
  // still exist. The callback runs inside `runFor` on this thread, so `answer` needs no lock.
  KextRegistration registration(control, loop, [&](bool registered) { answer = registered; });
  ASSERT_TRUE(attemptsReach(2));
  bool ranMeanwhile = false;
  loop.post([&] { ranMeanwhile = true; });
  ASSERT_TRUE(loop.runFor(60s, [&] { return ranMeanwhile; }));
  // No manager has been started yet, so the registration is still retrying while the loop does
  // other work.
  EXPECT_FALSE(answer);

  ServiceManagerProcess manager({"--key-server", "0a0b"});
  ASSERT_TRUE(manager.waitReady());
  KextSimProcess sim({"--key", "0a0b"});
  ASSERT_TRUE(sim.waitReady());
  ASSERT_TRUE(loop.runFor(60s, [&] { return answer.has_value(); }));
  EXPECT_TRUE(*answer);
  EXPECT_TRUE(sim.waitForLine("registered " + pid));
}

// Stopping ends a registration that waits; its answer never comes.
TEST_F(KextControlTest, ACancelledBackgroundRegistrationNeverAnswers) {
  platform::RunLoop loop;
  bool answered = false;
  auto registration = std::make_unique<KextRegistration>(control, loop, [&](bool) { answered = true; });
  ASSERT_TRUE(attemptsReach(2));
  // The destructor cancels and joins, so the thread has finished with `control` when this returns.
  registration.reset();
  bool drained = false;
  // Posted after the join, so an answer from the registration would already be in the queue by
  // now.
  loop.post([&] { drained = true; });
  ASSERT_TRUE(loop.runFor(60s, [&] { return drained; }));
  EXPECT_FALSE(answered);
  EXPECT_EQ(control.fd(), -1);
}

TEST_F(KextControlTest, DisconnectingWhileNotConnectedOnlyWritesItsLine) {
  control.disconnect();
  EXPECT_EQ(control.fd(), -1);
  // The option itself is the accepted one, so the error can come only from the missing socket,
  // which is checked first.
  EXPECT_EQ(control.nkeSetSockOpt(platform::kext::OAS_SOCKOPT_REGISTER, {1}), -1);
  EXPECT_EQ(errno, EBADF);
  const auto text = log();
  EXPECT_EQ(occurrences(text, "Disconnecting from the oas kext"), 1u);
  // The wider search shows that the failed option call wrote no line about the kext either.
  EXPECT_EQ(occurrences(text, "oas kext"), 1u) << text;
}

}  // namespace
