/*
 * Drives the scheduler with a clock moved by hand, a fake network and a host that records posted
 * jobs. Fire dates are compared relative to the time taken in start(), so no test waits for real
 * intervals.
 */
#include "updated/daemon/Scheduler.h"

#include <gtest/gtest.h>

#include "platform/network/FakeNetworkState.h"
#include "platform/runloop/ManualClock.h"
#include "testing/testkit/SandboxRoot.h"
#include "updated/daemon/PreferencesTestSupport.h"

namespace {

using namespace std::chrono_literals;
using platform::Dictionary;
using platform::Value;
using refresh::AbsoluteTime;
using refresh::kFarFuture;

// Stands in for the status server and the worker. Like them it refuses a second update while one
// runs, but a job ends only when a test clears running.
class FakeHost : public refresh::SchedulerHost {
 public:
  bool startUpdate() override {
    if (running) return false;
    running = true;
    // Turning the schedule off here is what makes enabled() false and both dates kFarFuture during
    // an update.
    scheduler->disable();
    return true;
  }
  AbsoluteTime statusTime() override { return last; }
  void postJob(int mode) override { jobs.push_back(mode); }

  refresh::Scheduler* scheduler = nullptr;
  bool running = false;
  AbsoluteTime last = 0;
  std::vector<int> jobs;
};

class SchedulerTest : public ::testing::Test {
 protected:
  // The interface is there from the start but has no default route; networkChanges() adds and
  // removes that route.
  SchedulerTest() {
    refreshtest::writeActivePreferences();
    network.setInterface(networktest::FakeNetworkState::ethernet("eth0", "02:00:00:00:00:01", {"10.0.0.2"}));
    network.commit();
  }
  // The preferences, the boot time and the last status must be set before init(), which already
  // asks for the boot time. The host gets its scheduler afterwards, because each needs the other.
  void start(Dictionary extra = {}, double sinceBoot = 3600) {
    refreshtest::writeActivePreferences(std::move(extra));
    prefs.update();
    now = refresh::absoluteNow(*clock);
    boot = now - sinceBoot;
    host.last = now;
    scheduler = std::make_unique<refresh::Scheduler>(loop, network, prefs, host, [this] { return boot; });
    host.scheduler = scheduler.get();
    scheduler->init();
  }
  // Moves time on and lets the loop run what came due.
  void advance(platform::Clock::duration step) {
    clock->advance(step);
    loop.runFor(20ms);
  }
  // The default route comes or goes.
  void networkChanges() {
    routed = !routed;
    network.setPrimary(routed ? std::optional(platform::PrimaryRoute{"eth0", "10.0.0.1"}) : std::nullopt);
    network.commit();
    loop.runFor(20ms);
  }

  testkit::SandboxRoot root;
  std::shared_ptr<runlooptest::ManualClock> clock = std::make_shared<runlooptest::ManualClock>();
  platform::RunLoop loop{clock};
  networktest::FakeNetworkState network;
  refreshtest::FixedCredentials credentials;
  refresh::UpdatePreferences prefs{credentials};
  FakeHost host;
  bool routed = false;
  AbsoluteTime now = 0;
  AbsoluteTime boot = 0;
  std::unique_ptr<refresh::Scheduler> scheduler;
};

// With an interval of 60 minutes, a status 600 seconds old leaves 3000 seconds. After two hours
// the run is overdue and gets 90 seconds. When the system has been up for 100 seconds the floor
// lies 200 seconds ahead: it raises the 90 to 200 but leaves 3000 and 3600 alone.
TEST_F(SchedulerTest, TheNextRunCountsFromTheLastStatusWithTheBootFloor) {
  struct Case {
    const char* name;
    double lastOffset;  // status time relative to now
    double sinceBoot;
    double expected;  // fire date relative to now
  };
  const Case cases[] = {
      {"LastTenMinutesAgo", -600, 3600, 3000},
      {"LastTwoHoursAgoIsOverdue", -7200, 3600, 90},
      {"LastInTheFuture", 3600, 3600, 3600},
      {"TenMinutesAgoJustAfterBoot", -600, 100, 3000},
      {"OverdueJustAfterBoot", -7200, 100, 200},
      {"FutureJustAfterBoot", 3600, 100, 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    start({}, c.sinceBoot);
    host.last = now + c.lastOffset;
    scheduler->enable(false);
    EXPECT_DOUBLE_EQ(scheduler->timerDate() - now, c.expected);
  }
}

// The first far date is still the one from init(), since start() only sets the start-up timer
// here. The second comes from enable(), which finds no interval or no usable server.
TEST_F(SchedulerTest, NoIntervalOrNoServerNeverFiresButTheStartupTimerStillDoes) {
  for (const Dictionary& file : {Dictionary{{"UpdateInterval", Value(0)}, {"UpdateOnConnection", Value(true)}},
                                 Dictionary{{"PrimaryServerType", Value(3)}, {"UpdateOnConnection", Value(true)}}}) {
    start(file);
    scheduler->start();
    EXPECT_EQ(scheduler->timerDate(), kFarFuture);
    EXPECT_DOUBLE_EQ(scheduler->startupDate() - now, 60);
    scheduler->enable(false);
    EXPECT_EQ(scheduler->timerDate(), kFarFuture);
  }
}

TEST_F(SchedulerTest, TheScheduleFiresAJobOfModeOneAndIsOffWhileItRuns) {
  start();
  scheduler->start();
  EXPECT_TRUE(scheduler->enabled());
  // start() puts the last status at now, so the run is due after 3600 seconds; one more second
  // passes it.
  advance(3601s);
  EXPECT_EQ(host.jobs, std::vector<int>{1});
  EXPECT_FALSE(scheduler->enabled());
  // A network change during the update arms nothing.
  networkChanges();
  EXPECT_EQ(scheduler->timerDate(), kFarFuture);
  EXPECT_EQ(scheduler->startupDate(), kFarFuture);
}

// Follows the first-update mark through its life: set until the start-up job is over, then cleared
// by enable(false), after which start() no longer touches the start-up timer.
TEST_F(SchedulerTest, WithUpdateOnConnectionTheScheduleWaitsForTheStartupJob) {
  start({{"UpdateOnConnection", Value(true)}});
  scheduler->start();
  EXPECT_FALSE(scheduler->enabled());
  EXPECT_DOUBLE_EQ(scheduler->startupDate() - now, 60);
  networkChanges();  // ignored while the schedule is not armed
  EXPECT_DOUBLE_EQ(scheduler->startupDate() - now, 60);
  advance(61s);
  EXPECT_EQ(host.jobs, std::vector<int>{2});
  // The job ended: the schedule counts from its end; the first update is done.
  host.running = false;
  host.last = refresh::absoluteNow(*clock);
  scheduler->enable(false);
  EXPECT_FALSE(scheduler->first());
  // From now on a network change only re-arms the schedule.
  host.last -= 7200;
  // Two hours since the last status exceed the interval of one hour, hence the overdue delay of 90
  // seconds.
  networkChanges();
  EXPECT_EQ(scheduler->startupDate(), kFarFuture);
  EXPECT_DOUBLE_EQ(scheduler->timerDate() - refresh::absoluteNow(*clock), 90);
}

// The refused start-up run goes through enable(true), so the first-update mark stays and a later
// network change can set the start-up timer again.
TEST_F(SchedulerTest, AStartupTimerDuringAManualUpdateReArmsAndStartsNothing) {
  start({{"UpdateOnConnection", Value(true)}});
  scheduler->start();
  // Set directly and not through startUpdate(), which would also switch off the start-up timer
  // this test needs.
  host.running = true;  // a manual update began meanwhile
  advance(61s);
  EXPECT_TRUE(host.jobs.empty());
  EXPECT_TRUE(scheduler->enabled());
  EXPECT_TRUE(scheduler->first());
  EXPECT_LT(scheduler->timerDate(), kFarFuture);
}

}  // namespace
