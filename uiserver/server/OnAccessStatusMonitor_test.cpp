/*
 * Drives the monitor with a manual clock and a fake service, so the 60-second limit is tested
 * without waiting. Service callbacks are called directly, and their effect is expected after the
 * loop has turned. The second test covers a callback that outlives its monitor.
 */
#include <gtest/gtest.h>

#include "platform/runloop/ManualClock.h"
#include "uiserver/server/OnAccessStatusMonitor.h"

namespace {

// The service as the monitor sees it; replies and changes come when the test says.
class FakeSource : public uiserver::OnAccessStatusSource {
 public:
  std::function<void(bool)> handler;
  std::vector<std::function<void(bool)>> replies;
  void receiveOnAccessStatus(std::function<void(bool)> reply) override { replies.push_back(std::move(reply)); }
  void registerOnAccessStatusHandler(std::function<void(bool)> h) override { handler = std::move(h); }
};

// Order of the members matters: the loop needs the clock, and the monitor's callbacks write into
// shown and lines, which therefore are declared before it and outlive it.
struct Monitor {
  std::shared_ptr<runlooptest::ManualClock> clock = std::make_shared<runlooptest::ManualClock>();
  platform::RunLoop loop{clock};
  std::vector<std::int32_t> shown;
  std::vector<std::string> lines;
  uiserver::OnAccessStatusMonitor monitor{loop, [this](std::int32_t s) { shown.push_back(s); },
                                          [this](std::string_view, const std::string& line) { lines.push_back(line); }};
  // Moves the clock, then lets the loop run timers that have fallen due and posted work. A step of
  // 0 delivers posted work alone.
  void turn(std::chrono::seconds step = std::chrono::seconds(0)) {
    clock->advance(step);
    loop.runFor(std::chrono::milliseconds(5));
  }
};

TEST(OnAccessStatusMonitor, BrokenAfterSixtySecondsThenFollowsTheService) {
  Monitor m;
  m.monitor.start();
  EXPECT_EQ(m.monitor.onAccessStatus(), 1);
  m.turn(std::chrono::seconds(59));
  EXPECT_EQ(m.monitor.onAccessStatus(), 1);
  m.turn(std::chrono::seconds(1));
  EXPECT_EQ(m.monitor.onAccessStatus(), 2);

  auto source = std::make_shared<FakeSource>();
  m.monitor.connectionChanged(source);
  EXPECT_FALSE(m.monitor.isConnectTimerRunning());
  ASSERT_TRUE(source->handler);
  source->handler(true);  // on the service's queue: applied on the loop
  // Still the old value, because the handler has posted its change and the loop hasn't run yet.
  EXPECT_EQ(m.monitor.onAccessStatus(), 2);
  m.turn();
  EXPECT_EQ(m.monitor.onAccessStatus(), 0);
  source->handler(false);
  m.turn();
  // The 1 set by start isn't in the list, as it equals the initial status and so is no change.
  EXPECT_EQ(m.shown, (std::vector<std::int32_t>{2, 0, 1}));

  // The notification re-reads the status.
  m.monitor.handleOnAccessStatusChange({});
  ASSERT_EQ(source->replies.size(), 1u);
  source->replies[0](true);
  m.turn();
  EXPECT_EQ(m.monitor.onAccessStatus(), 0);
  EXPECT_EQ(m.lines, (std::vector<std::string>{"apparently, on-access status has changed", "on-access is enabled"}));

  // Lost: 1 at once, broken again a minute later.
  m.monitor.connectionChanged(nullptr);
  EXPECT_EQ(m.monitor.onAccessStatus(), 1);
  m.monitor.handleOnAccessStatusChange({});
  // The count stays at 1: with no source, the notification asks nobody.
  EXPECT_EQ(source->replies.size(), 1u);
  m.turn(std::chrono::seconds(60));
  EXPECT_EQ(m.monitor.onAccessStatus(), 2);
}

TEST(OnAccessStatusMonitor, RepliesAfterTheMonitorWentAreDropped) {
  auto source = std::make_shared<FakeSource>();
  auto clock = std::make_shared<runlooptest::ManualClock>();
  platform::RunLoop loop{clock};
  int changes = 0;
  {
    uiserver::OnAccessStatusMonitor monitor(loop, [&](std::int32_t) { ++changes; }, [](std::string_view, const std::string&) {});
    monitor.connectionChanged(source);
  }
  // The fake still holds the handler after the monitor's scope has ended. Its posted work must
  // find the weak pointer expired and leave changes at 0.
  source->handler(true);
  loop.runFor(std::chrono::milliseconds(5));
  EXPECT_EQ(changes, 0);
}

}  // namespace
