// The daemon's modules in this process: the worker, the hand-over and the
// schedule around them, on a loop with a manual clock and a network state
// set by hand.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>

#include "platform/network/FakeNetworkState.h"
#include "platform/runloop/ManualClock.h"
#include "testing/testkit/SandboxRoot.h"
#include "updated/daemon/PreferencesTestSupport.h"
#include "updated/daemon/RefreshDaemon.h"
#include "updated/testcycle/RefreshProcess.h"

namespace {

using namespace std::chrono_literals;
namespace fp = frprotocol;

// Lets a test script what a job does on the worker thread. A resume watch goes through perform
// too, so runs counts both kinds.
class RecordingCycle : public refresh::UpdateCycle {
 public:
  // Set this before a job can reach the cycle: calling an empty function throws
  // std::bad_function_call, which Worker::run logs without handing over a status.
  std::function<void(const refresh::UpdateJob&, refresh::WorkerContext&)> body;
  // Atomic because the worker thread increments it while the test thread reads it.
  std::atomic<int> runs{0};
  void perform(const refresh::UpdateJob& job, refresh::WorkerContext& context) override {
    ++runs;
    body(job, context);
  }
  void watchInstallation(const refresh::UpdateJob& job, refresh::WorkerContext& context) override {
    perform(job, context);
  }
};

fp::FRStatusRecord state(std::int32_t s, std::int32_t cause = 0) {
  fp::FRStatusRecord r{};
  r.state = s;
  r.server.type = fp::kFRPrimaryHttp;
  r.information.updateError = cause;
  return r;
}

// Starts a whole daemon in a sandbox, with active preferences and one Ethernet route in place
// before startup. The test thread owns the loop: work posted to it waits until a test runs it.
class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() {
    refreshtest::writeActivePreferences();
    network->setInterface(networktest::FakeNetworkState::ethernet("eth0", "02:00:00:00:00:01", {"10.0.0.2"}));
    network->setPrimary(platform::PrimaryRoute{"eth0", "10.0.0.1"});
    network->commit();
    auto recording = std::make_unique<RecordingCycle>();
    // The daemon takes ownership of the cycle below; this raw pointer stays usable only until the
    // daemon is reset.
    cycle = recording.get();
    refresh::RefreshDaemon::Options options;
    options.loop = &loop;
    options.network = network;
    options.credentials = std::make_unique<refreshtest::FixedCredentials>();
    options.cycle = std::move(recording);
    // Captured by value, so the boot time stays one hour before the start however far a test
    // advances the clock.
    const refresh::AbsoluteTime boot = refresh::absoluteNow(*clock) - 3600;
    options.bootTime = [boot] { return boot; };
    daemon = std::make_unique<refresh::RefreshDaemon>(std::move(options));
    daemon->startup();
  }
  ~WorkerTest() override { daemon.reset(); }

  // Serves the loop while a client on another thread sends one command.
  std::optional<std::int32_t> command(const std::string& socket, std::int32_t word) {
    // The server answers on the loop that this thread runs, so a blocking client here would wait
    // for itself; it gets its own thread.
    auto reply = std::async(std::launch::async, [&] {
      const auto answer = refreshtest::command(socket, word);
      loop.post([] {});  // wakes the loop to see the answer
      return answer;
    });
    loop.runFor(60s, [&] { return reply.wait_for(0s) == std::future_status::ready; });
    // Also after a timeout this waits for the client thread, whose lambda refers to this frame.
    return reply.get();
  }
  bool runUntilIdle() {
    return loop.runFor(60s, [&] { return !daemon->server().running(); });
  }

  testkit::SandboxRoot root;
  std::shared_ptr<runlooptest::ManualClock> clock = std::make_shared<runlooptest::ManualClock>();
  platform::RunLoop loop{clock};
  std::shared_ptr<networktest::FakeNetworkState> network = std::make_shared<networktest::FakeNetworkState>();
  RecordingCycle* cycle = nullptr;
  std::unique_ptr<refresh::RefreshDaemon> daemon;
};

TEST_F(WorkerTest, AScheduledJobWithoutANetworkChangesNothingAndTriesAgainLater) {
  cycle->body = [](const refresh::UpdateJob&, refresh::WorkerContext& c) { c.update(nullptr); };
  network->setPrimary(std::nullopt);
  network->commit();
  loop.runFor(20ms);
  const fp::FRStatusRecord before = daemon->server().status();
  clock->advance(3601s);
  ASSERT_TRUE(loop.runFor(60s, [&] { return daemon->server().running(); }));
  ASSERT_TRUE(runUntilIdle());
  // The scheduled job did reach Worker::run, which found no network and reported no status without
  // calling the cycle.
  EXPECT_EQ(cycle->runs, 0);
  EXPECT_EQ(std::memcmp(&daemon->server().status(), &before, sizeof(before)), 0) << "no status change";
  EXPECT_TRUE(daemon->scheduler().enabled());
  // The retry is due 90 seconds after the job that did not run, which is why advancing by 91 below
  // triggers it.
  EXPECT_DOUBLE_EQ(daemon->scheduler().timerDate() - refresh::absoluteNow(*clock), 90);

  // With an IPv6 default route only, the next one runs.
  network->setPrimaryIPv6(platform::PrimaryRoute{"eth0", "fe80::1"});
  network->commit();
  loop.runFor(20ms);
  clock->advance(91s);
  ASSERT_TRUE(loop.runFor(60s, [&] { return cycle->runs == 1 && !daemon->server().running(); }));
}

TEST_F(WorkerTest, AManualJobRunsWithoutANetworkAndEndsTheUpdate) {
  network->setPrimary(std::nullopt);
  network->commit();
  cycle->body = [](const refresh::UpdateJob& job, refresh::WorkerContext& c) {
    fp::FRStatusRecord r = state(fp::kFRStateUpToDate);
    r.trigger = job.mode;
    c.update(&r);
  };
  ASSERT_EQ(command(fp::frUnsecureSocketPath(), fp::kFRUpdateNow), fp::kFRAccepted);
  ASSERT_TRUE(runUntilIdle());
  // The manual command's job has mode 0, which Worker::run passes to the cycle without asking for
  // a network.
  EXPECT_EQ(cycle->runs, 1);
  EXPECT_EQ(daemon->server().status().trigger, fp::kFRTriggerManual);
  EXPECT_FALSE(daemon->scheduler().first());
  EXPECT_TRUE(std::filesystem::exists(platform::systemPath(refresh::kStatusFile)));
}

TEST_F(WorkerTest, AJobWhosePreferencesBecameUnusableEndsNotConfigured) {
  std::atomic<bool> go{false};
  // The job holds in the checking state until go is set, so the preferences change under a running
  // update.
  cycle->body = [&](const refresh::UpdateJob&, refresh::WorkerContext& c) {
    const fp::FRStatusRecord checking = state(fp::kFRStateChecking);
    if (c.update(&checking)) return;
    while (!go) std::this_thread::sleep_for(1ms);
    const fp::FRStatusRecord failed = state(fp::kFRStateCheckError, 1);
    c.update(&failed);
  };
  ASSERT_EQ(command(fp::frSecureSocketPath(), fp::kFRUpdateNow), fp::kFRAccepted);
  ASSERT_TRUE(loop.runFor(60s, [&] { return daemon->server().status().state == fp::kFRStateChecking; }));
  refreshtest::writePreferences(refresh::kPreferencesFile, {{"PrimaryServerType", platform::Value(3)}});
  ASSERT_EQ(command(fp::frSecureSocketPath(), fp::kFRPreferencesChanged), fp::kFRAccepted);
  EXPECT_EQ(daemon->server().status().state, fp::kFRStateChecking) << "a running update keeps its state";
  go = true;
  ASSERT_TRUE(runUntilIdle());
  // The job's own check error does not survive: the unusable preferences decide the final state,
  // and the status file is gone.
  EXPECT_EQ(daemon->server().status().state, fp::kFRStateNotConfigured);
  EXPECT_FALSE(std::filesystem::exists(platform::systemPath(refresh::kStatusFile)));
}

TEST_F(WorkerTest, TheStopRequestWhileAJobRunsEndsItAtItsNextHandOver) {
  std::atomic<bool> ended{false};
  std::atomic<int> aborted{0};
  cycle->body = [&](const refresh::UpdateJob&, refresh::WorkerContext& c) {
    const fp::FRStatusRecord downloading = state(fp::kFRStateDownloading);
    c.update(&downloading);
    while (!c.stopRequested()) std::this_thread::sleep_for(1ms);
    const fp::FRStatusRecord updated = state(fp::kFRStateUpdated);
    // Both answers are true: the first comes from the stopping server, the second from a channel
    // that is closed already or closes while update waits.
    aborted += c.update(&updated) ? 1 : 0;
    aborted += c.update(&updated) ? 1 : 0;  // after the channel closed
    ended = true;
  };
  ASSERT_EQ(command(fp::frSecureSocketPath(), fp::kFRUpdateNow), fp::kFRAccepted);
  ASSERT_TRUE(loop.runFor(60s, [&] { return daemon->server().status().state == fp::kFRStateDownloading; }));
  daemon->stop();
  loop.run();  // ends once the worker's next status has been applied
  EXPECT_EQ(daemon->server().status().state, fp::kFRStateRestarting) << "an installation that ended unseen";
  // shutdown waits for the worker to end, so ended and aborted are final when read.
  daemon->shutdown();
  EXPECT_TRUE(ended);
  EXPECT_EQ(aborted, 2);
}

}  // namespace
