// The status thread and "Update Now" against the real update daemon (its
// scripted cycle) with the real configuration daemon.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "configd/policyd/PolicydTestSupport.h"
#include "updated/testcycle/RefreshProcess.h"
#include "updated/testcycle/ScriptedCycle.h"
#include "uiserver/statuslink/FRStatusThread.h"
#include "uiserver/statuslink/QUMAutoUpdateController.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fp = frprotocol;
using platform::Value;

// Creates an empty file, which lets the script go past the "wait" line of the same path. The
// directories come first because an ofstream does not create them.
void release(const char* path) {
  const fs::path p = platform::systemPath(path);
  fs::create_directories(p.parent_path());
  std::ofstream{p};
}

class StatusLinkDaemonTest : public policydtest::PolicydTest {
 protected:
  StatusLinkDaemonTest() {
    refreshtest::installRefreshBundle();
    fs::remove(platform::systemPath(refreshtest::kScriptPath));
  }
  void SetUp() override { startDaemon(); }
  void TearDown() override {
    // The status thread stops first, while the update daemon it talks to is still there; the
    // configuration daemon goes last.
    if (thread_) thread_->stop();
    refresh_.reset();
    stopDaemon();
  }
  // States reach states_ through the run loop, so waiting has to run the loop in short slices
  // instead of sleeping. Gives up after 60 seconds and returns false.
  bool runUntil(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      loop_.runFor(5ms);
    }
    return true;
  }
  // Searches the whole history, so a state counts as seen even after the daemon has moved on.
  bool saw(std::int32_t state) const { return std::find(states_.begin(), states_.end(), state) != states_.end(); }

  platform::RunLoop loop_;
  std::vector<std::int32_t> states_;
  // Declared after the loop and the list it uses and before the thread that is given it, so that
  // it outlives the thread.
  uiserver::FRStatusHandOver handOver_{loop_.ref(), [this](const fp::FRStatusRecord& b) { states_.push_back(b.state); }};
  std::unique_ptr<uiserver::FRStatusThread> thread_;
  std::unique_ptr<refreshtest::RefreshProcess> refresh_;
};

TEST_F(StatusLinkDaemonTest, UpdateNowFollowedByTheStatusThread) {
  QAVGlobalSettingsClient update("com.quarix.UpdatePreferences");
  update.setObject(Value(1), "PrimaryServerType", Value("test"));
  update.setObject(Value("http://mirror.test/qau"), "PrimaryServerURL", Value("test"));
  update.stringForKey("PrimaryServerURL");  // answered after the changes before it
  // The two waits hold the cycle in state 4 and then in state 2 until the test releases them, so
  // neither state can pass by unobserved.
  refreshtest::writeScript("state 4\nwait /step-1\nstate 2 total=100 current=40\nwait /step-2\nstate 1\n");
  refresh_ = std::make_unique<refreshtest::RefreshProcess>();
  ASSERT_TRUE(refresh_->waitServing());
  // The daemon must have settled in a state that allows an update, or validateUpdateNow below
  // would be false.
  ASSERT_TRUE(refreshtest::waitForState(fp::kFRStateUpToDate));

  thread_ = std::make_unique<uiserver::FRStatusThread>(handOver_, uiserver::FRStatusThread::Options{});
  thread_->start();
  ASSERT_TRUE(runUntil([&] { return saw(fp::kFRStateUpToDate); }));

  std::vector<std::string> alerts;
  int windows = 0;
  uiserver::QUMAutoUpdateController controller([&](const std::string& m) { alerts.push_back(m); },
                                               [&] { ++windows; });
  EXPECT_TRUE(controller.validateUpdateNow());
  controller.startUpdate();
  EXPECT_TRUE(alerts.empty());
  EXPECT_EQ(windows, 1);
  ASSERT_TRUE(runUntil([&] { return saw(fp::kFRStateChecking); }));
  EXPECT_FALSE(controller.validateUpdateNow());
  // True because the script holds state 4, which is cancellable and updating, and this
  // controller's own start was accepted.
  EXPECT_TRUE(controller.validateCancelUpdate());
  release("/step-1");
  ASSERT_TRUE(runUntil([&] { return saw(fp::kFRStateDownloading); }));
  release("/step-2");
  ASSERT_TRUE(runUntil([&] { return saw(fp::kFRStateUpdated); }));
  EXPECT_FALSE(saw(fp::kFRStateUnknown));
}

}  // namespace
