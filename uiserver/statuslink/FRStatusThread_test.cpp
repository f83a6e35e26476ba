// The tray's status watch against the status-socket stand-in: what it hands
// to the main thread when the daemon is missing, restarts, goes away or
// answers short, and which body the main thread sees when it falls behind.

#include "uiserver/statuslink/FRStatusThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "platform/core/SystemPath.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fp = frprotocol;
using namespace std::chrono_literals;

// Counts the pauses between attempts, which stand for seconds.
class CountingSleeper : public uiserver::FRRetrySleeper {
 public:
  CountingSleeper(std::atomic<int>& attempts, std::function<void()> onPause)
      : attempts_(attempts), onPause_(std::move(onPause)) {}
  bool pause() override {
    onPause_();
    ++attempts_;
    std::this_thread::sleep_for(1ms);
    return !interrupted_;
  }
  void interrupt() override { interrupted_ = true; }

 private:
  std::atomic<int>& attempts_;
  std::function<void()> onPause_;
  std::atomic<bool> interrupted_{false};
};

struct Received {
  std::int32_t state;
  int attempts;  // pauses made before the main thread saw it
};

class FRStatusThreadTest : public ::testing::Test {
 protected:
  void installBundle() {
    std::filesystem::create_directories(platform::systemPath(fp::kFRRefreshBundle));
  }
  void startServer() {
    server_ = std::make_unique<testkit::StandInProcess>(QUARIX_UPDATE_STATUS_SERVER_PATH, std::vector<std::string>{});
    ASSERT_TRUE(server_->waitReady());
  }
  // Waits for the stand-in's own answer: request lines of earlier
  // connections may come first.
  void command(const std::string& line, std::string answer = {}) {
    if (answer.empty()) answer = line.substr(0, line.find(' '));
    server_->send(line);
    ASSERT_TRUE(server_->waitFor(answer)) << line;
  }
  void startThread() {
    uiserver::FRStatusThread::Options options;
    options.sleeper = std::make_unique<CountingSleeper>(attempts_, [this] {
      if (attempts_ == 0) slotAtFirstPause_ = handOver_.latest().state;
    });
    thread_ = std::make_unique<uiserver::FRStatusThread>(handOver_, std::move(options));
    thread_->start();
  }
  // Runs the main loop in short slices: the status thread's attempts do not wake it.
  bool runUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      loop_.runFor(2ms);
    }
    return true;
  }
  bool sawState(std::int32_t state) const {
    for (const Received& r : received_) {
      if (r.state == state) return true;
    }
    return false;
  }
  int count(std::int32_t state) const {
    int n = 0;
    for (const Received& r : received_) n += r.state == state;
    return n;
  }
  std::string trace() const {
    std::string out = "received:";
    for (const Received& r : received_) out += " " + std::to_string(r.state);
    out += "\nstand-in:";
    for (const std::string& line : server_->lines()) out += " [" + line + "]";
    return out;
  }
  void TearDown() override {
    if (thread_) thread_->stop();
  }

  testkit::SandboxRoot root_;
  platform::RunLoop loop_;
  std::vector<Received> received_;
  std::atomic<int> attempts_{0};
  std::atomic<std::int32_t> slotAtFirstPause_{-100};
  uiserver::FRStatusHandOver handOver_{loop_.ref(), [this](const fp::FRStatusRecord& body) {
                                         received_.push_back({body.state, attempts_.load()});
                                       }};
  std::unique_ptr<testkit::StandInProcess> server_;
  std::unique_ptr<uiserver::FRStatusThread> thread_;
};

TEST_F(FRStatusThreadTest, NoDaemonAtStartShowsNotRunningOnlyAfterThreeHundredAttempts) {
  installBundle();
  startThread();
  ASSERT_TRUE(runUntil([&] { return attempts_ >= 400; }));
  loop_.runFor(10ms);
  ASSERT_EQ(count(fp::kFRStateUnknown), 1);
  EXPECT_EQ(received_.size(), 1u);
  EXPECT_GE(received_.front().attempts, 299);
}

TEST_F(FRStatusThreadTest, NoDaemonAndNoBundleNeverShowsNotRunning) {
  startThread();
  ASSERT_TRUE(runUntil([&] { return attempts_ >= 400; }));
  loop_.runFor(10ms);
  EXPECT_TRUE(received_.empty());
}

TEST_F(FRStatusThreadTest, RestartAnnouncedThenGoneWaitsThreeHundredAttempts) {
  installBundle();
  startServer();
  startThread();
  ASSERT_TRUE(runUntil([&] { return sawState(fp::kFRStateUpToDate); }));
  // The stand-in closes the watch after telling of the restart, as the
  // daemon does; the thread's next write goes to a closed connection.
  command("status 13");
  ASSERT_TRUE(runUntil([&] { return sawState(fp::kFRStateRestarting); }));
  command("down");
  ASSERT_TRUE(runUntil([&] { return attempts_ >= 320; }));
  loop_.runFor(10ms);
  for (const Received& r : received_) {
    if (r.state == fp::kFRStateUnknown) {
      EXPECT_GE(r.attempts, 299);
    }
  }
  // And it comes back when the daemon does.
  command("up");
  command("status 1");
  ASSERT_TRUE(runUntil([&] { return sawState(fp::kFRStateUpdated); }));
}

TEST_F(FRStatusThreadTest, LossInAnyOtherStateShowsNotRunningAtOnce) {
  startServer();
  startThread();
  ASSERT_TRUE(runUntil([&] { return sawState(fp::kFRStateUpToDate); }));
  // Gone for good: state 14 is handed over before the first retry.
  command("down");
  ASSERT_TRUE(runUntil([&] { return sawState(fp::kFRStateUnknown); })) << trace();
  EXPECT_EQ(slotAtFirstPause_, fp::kFRStateUnknown);
  // Back: the thread reconnects silently and the daemon's state comes again.
  command("up");
  ASSERT_TRUE(runUntil([&] { return count(fp::kFRStateUpToDate) >= 2; })) << trace();
  // A closed watch with the daemon still there: reconnected at once, no retry.
  const int attempts = attempts_;
  command("close", "closed 1");
  command("status 1");
  ASSERT_TRUE(runUntil([&] { return sawState(fp::kFRStateUpdated); })) << trace();
  EXPECT_EQ(attempts_, attempts);
}

TEST_F(FRStatusThreadTest, ShortReplyCountsAsALostConnection) {
  startServer();
  command("reply status short 2083");
  startThread();
  ASSERT_TRUE(runUntil([&] { return sawState(fp::kFRStateUnknown); }));
  EXPECT_FALSE(sawState(fp::kFRStateUpToDate));
  command("reply status normal");
  ASSERT_TRUE(runUntil([&] { return sawState(fp::kFRStateUpToDate); }));
}

TEST_F(FRStatusThreadTest, MainThreadBehindSeesOnlyTheNewestBody) {
  startServer();
  startThread();
  ASSERT_TRUE(runUntil([&] { return sawState(fp::kFRStateUpToDate); }));
  // The main thread runs no loop now.
  command("status 2 files=3 file=1 total=10 current=1");
  while (handOver_.latest().state != fp::kFRStateDownloading) std::this_thread::sleep_for(1ms);
  command("status 3 files=3 file=2 total=10 current=5");
  while (handOver_.latest().state != fp::kFRStateCopying) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(runUntil([&] { return sawState(fp::kFRStateCopying); }));
  EXPECT_FALSE(sawState(fp::kFRStateDownloading));
}

TEST_F(FRStatusThreadTest, StopEndsAThreadWaitingAtTheGate) {
  startServer();
  startThread();
  // Nobody runs the main loop: the first wake-up stays in flight, and the
  // second body waits at the gate until stop opens it.
  while (handOver_.latest().state != fp::kFRStateUpToDate) std::this_thread::sleep_for(1ms);
  command("status 1");
  while (handOver_.latest().state != fp::kFRStateUpdated) std::this_thread::sleep_for(1ms);
  thread_->stop();
  thread_.reset();
}

}  // namespace
