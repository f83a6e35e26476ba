// The tray item's icon, tooltip and status line as update bodies, on-access
// status, threats and scan progress come in, on a manual clock.

#include "uiserver/menu/MenuIconModel.h"

#include <gtest/gtest.h>

#include "platform/runloop/ManualClock.h"

namespace {

namespace fp = frprotocol;
using namespace std::chrono_literals;
using uiserver::MenuIconChoice;
using uiserver::MenuIconKind;

// A zeroed record in which only the state is set.
fp::FRStatusRecord body(std::int32_t state) {
  fp::FRStatusRecord r{};
  r.state = state;
  return r;
}

TEST(MenuIcon, ChoiceTable) {
  struct Case {
    bool threat;
    int phase;
    bool updating;
    std::int32_t onAccess, error;
    MenuIconChoice expected;
    const char* image;
  };
  // On-access 2 picks the same icons as 1, and error 5 the same as 0. Phases 12 and 15 lie past
  // the end of their sets and show the wrap: 12 % 11 is 1 and 15 % 15 is 0. The threat row also
  // has an update and a phase set, to prove that the threat comes first.
  const Case cases[] = {
      {false, -1, false, 0, 1, {MenuIconKind::On}, "application"},
      {false, -1, false, 0, 0, {MenuIconKind::OnWithError}, "error"},
      {false, -1, false, 1, 1, {MenuIconKind::Off}, "application_disabled"},
      {false, -1, false, 2, 1, {MenuIconKind::Off}, "application_disabled"},
      {false, -1, false, 1, 0, {MenuIconKind::OffWithError}, "error_disabled"},
      {false, -1, false, 2, 5, {MenuIconKind::OffWithError}, "error_disabled"},
      {true, 3, true, 0, 0, {MenuIconKind::Alert}, "alert"},
      {false, 0, true, 1, 0, {MenuIconKind::Updating, 0}, "updating01"},
      {false, 12, true, 0, 1, {MenuIconKind::Updating, 1}, "updating02"},
      {false, 14, false, 0, 1, {MenuIconKind::Scanning, 14}, "scanning15"},
      {false, 15, false, 0, 1, {MenuIconKind::Scanning, 0}, "scanning01"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.image);
    const MenuIconChoice choice = uiserver::chooseMenuIcon(c.threat, c.phase, c.updating, c.onAccess, c.error);
    EXPECT_EQ(choice, c.expected);
    EXPECT_EQ(uiserver::menuIconImageName(choice), c.image);
  }
}

TEST(MenuIcon, StatusLineTable) {
  struct Case {
    std::int32_t state;
    const char* on;   // on-access on
    const char* off;  // off or broken
  };
  // A null third column means that the line does not depend on on-access status. The last row
  // holds states with no wording, among them -2 and 20 just outside the known range.
  const Case cases[] = {
      {-1, "Up To Date", "On-Access Scanning Is Disabled"},
      {0, "Up To Date", "On-Access Scanning Is Disabled"},
      {1, "Up To Date", "On-Access Scanning Is Disabled"},
      {2, "Downloading…", nullptr}, {3, "Downloading…", nullptr}, {4, "Downloading…", nullptr},
      {16, "Downloading…", nullptr}, {19, "Downloading…", nullptr}, {5, "Updating…", nullptr},
      {6, "Failed To Download Update", nullptr}, {7, "Failed To Download Update", nullptr},
      {9, "Failed To Download Update", nullptr}, {10, "Failed To Download Update", nullptr},
      {8, "Could not update Quarix Anti-Virus", nullptr}, {11, "Cancelling update…", nullptr},
      {12, "Update Has Been Cancelled", nullptr}, {13, "AutoUpdate Is Not Running", nullptr},
      {14, "AutoUpdate Is Not Running", nullptr}, {15, "AutoUpdate Is Not Configured", nullptr},
      {17, "", nullptr}, {18, "", nullptr}, {-2, "", nullptr}, {20, "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(uiserver::menuStatusLine(false, false, c.state, 0), c.on);
    EXPECT_EQ(uiserver::menuStatusLine(false, false, c.state, 1), c.off ? c.off : c.on);
    // Both flags are set, so this also checks that the threat goes before the scan.
    EXPECT_EQ(uiserver::menuStatusLine(true, true, c.state, 0), "Virus Detected");
    EXPECT_EQ(uiserver::menuStatusLine(false, true, c.state, 0), "Scanning");
  }
}

// The model runs on a manual clock with no windowing. The `changed` hook is left empty, so every
// test also runs the model without one.
class MenuIconModelTest : public ::testing::Test {
 protected:
  MenuIconModelTest()
      : model_(loop_, {[this](const fp::FRStatusRecord& b) {
                         // Like the real window, it takes a body only while shown, and the
                         // returned flag tells the model whether it did.
                         if (monitorShown_) monitorBodies_.push_back(b.state);
                         return monitorShown_;
                       },
                       [this] { ++broken_; },
                       {}}) {}
  // Moves the clock in animation ticks, running what falls due.
  void advance(std::chrono::milliseconds span) {
    // One 100 ms tick at a time, so that each animation frame falls due and runs in turn. A span
    // that is no multiple is rounded up: 250 ms moves the clock by 300.
    for (auto done = 0ms; done < span; done += 100ms) {
      clock_->advance(100ms);
      for (int i = 0; i < 3; ++i) loop_.runPending();
    }
  }

  // Declared before the loop that uses it, as the loop is before the model whose timers it runs.
  std::shared_ptr<runlooptest::ManualClock> clock_ = std::make_shared<runlooptest::ManualClock>();
  platform::RunLoop loop_{clock_};
  bool monitorShown_ = false;
  std::vector<std::int32_t> monitorBodies_;
  int broken_ = 0;
  uiserver::MenuIconModel model_;
};

TEST_F(MenuIconModelTest, BeforeAnyBodyAndTheStateFourteenPair) {
  model_.display();
  // Displaying alone gives no tooltip; it takes a body to set one.
  EXPECT_FALSE(model_.toolTip());
  EXPECT_EQ(model_.statusLine(), "On-Access Scanning Is Disabled");
  model_.updateICStatus(0);
  EXPECT_EQ(model_.statusLine(), "Up To Date");
  EXPECT_EQ(model_.icon(), MenuIconChoice{MenuIconKind::On});

  model_.updateFRStatus(body(fp::kFRStateUnknown));
  EXPECT_EQ(model_.toolTip(), "Quarix AutoUpdate is not running");
  EXPECT_EQ(model_.statusLine(), "AutoUpdate Is Not Running");
  // The unknown state counts as an update error, so the icon changes although on-access is on.
  EXPECT_EQ(model_.icon(), MenuIconChoice{MenuIconKind::OnWithError});
  // The second one in a row reaches the monitor window only while it is shown.
  model_.updateFRStatus(body(fp::kFRStateUnknown));
  EXPECT_TRUE(monitorBodies_.empty());
  monitorShown_ = true;
  model_.updateFRStatus(body(fp::kFRStateUnknown));
  EXPECT_EQ(monitorBodies_, std::vector<std::int32_t>{fp::kFRStateUnknown});

  model_.updateICStatus(2);
  // The second report of the same status is dropped, which keeps the count of `broken_` at 1.
  model_.updateICStatus(2);
  EXPECT_EQ(broken_, 1);
  // The error left by the unknown state is still set, and joins the broken status in this icon.
  EXPECT_EQ(model_.icon(), MenuIconChoice{MenuIconKind::OffWithError});
}

TEST_F(MenuIconModelTest, PreparingKeepsTheAnimationAsItWas) {
  model_.display();
  // This state neither starts nor ends an update, so it is sent once before the animation and once
  // during it, and changes nothing either time.
  model_.updateFRStatus(body(fp::kFRStatePreparingVendorDownload));
  EXPECT_FALSE(model_.isAnimating());
  model_.updateFRStatus(body(fp::kFRStateDownloading));
  EXPECT_TRUE(model_.isAnimating());
  model_.updateFRStatus(body(fp::kFRStatePreparingVendorDownload));
  EXPECT_TRUE(model_.isUpdateRunning());
  advance(300ms);
  // The download body showed frame 0 at once, and three ticks of 100 ms lead to frame 3.
  EXPECT_EQ(model_.icon(), (MenuIconChoice{MenuIconKind::Updating, 3}));
  model_.updateFRStatus(body(fp::kFRStateUpToDate));
  EXPECT_FALSE(model_.isAnimating());
  // Back to the starting fields, on-access 1 and error 1, once the phase is -1 again.
  EXPECT_EQ(model_.icon(), MenuIconChoice{MenuIconKind::Off});
}

TEST_F(MenuIconModelTest, UpdateFramesWinOverAScanAndTheScanContinues) {
  model_.display();
  // Only flags the scan; the animation is started by the update body on the next line, before the
  // one-second check.
  model_.progress(false, true, false, false);
  model_.updateFRStatus(body(fp::kFRStateChecking));
  advance(200ms);
  EXPECT_EQ(model_.icon().kind, MenuIconKind::Updating);
  EXPECT_EQ(model_.statusLine(), "Downloading…");
  model_.progress(false, true, false, false);
  // The update ends but the scan flag keeps the timer running, so the next tick moves on to scan
  // frames without a restart.
  model_.updateFRStatus(body(fp::kFRStateUpdated));
  advance(100ms);
  EXPECT_EQ(model_.icon().kind, MenuIconKind::Scanning);
  EXPECT_EQ(model_.statusLine(), "Scanning");
  model_.progress(false, false, true, false);
  // Finishing only clears the flag; a full second is needed for the check that stops the
  // animation.
  advance(1000ms);
  EXPECT_FALSE(model_.isAnimating());
  EXPECT_EQ(model_.statusLine(), "On-Access Scanning Is Disabled");
}

TEST_F(MenuIconModelTest, ScanWatchdogEndsASilentScan) {
  model_.display();
  model_.progress(true, false, false, false);
  // The scan's animation starts at the one-second check, not with the progress call, so the clock
  // must reach it first.
  advance(1000ms);
  ASSERT_TRUE(model_.isAnimating());
  EXPECT_EQ(model_.icon().kind, MenuIconKind::Scanning);
  // Now 4900 ms after the progress call, just short of the five-second limit; the next 200 ms make
  // it 5100 and pass it.
  advance(3900ms);
  EXPECT_TRUE(model_.shouldShowScanAnimation());
  advance(200ms);
  EXPECT_FALSE(model_.shouldShowScanAnimation());
  // The next check, within a second, ends the animation.
  advance(1000ms);
  EXPECT_FALSE(model_.isAnimating());
  // Aborted clears it even with Scanning set.
  model_.progress(false, true, false, true);
  EXPECT_FALSE(model_.shouldShowScanAnimation());
}

// The threat flag is not lasting: other changes clear it as they refresh the icon.
TEST_F(MenuIconModelTest, ThreatShownUntilTheNextRefresh) {
  model_.display();
  model_.updateThreatStatus(true);
  EXPECT_EQ(model_.icon(), MenuIconChoice{MenuIconKind::Alert});
  EXPECT_EQ(model_.statusLine(), "Virus Detected");
  // The threat goes because the error status changes from 1 to 0. An up-to-date body would leave
  // it at 1, and the alert would stay.
  model_.updateFRStatus(body(fp::kFRStateDownloadError));
  EXPECT_EQ(model_.icon(), MenuIconChoice{MenuIconKind::OffWithError});
  EXPECT_EQ(model_.statusLine(), "Failed To Download Update");
}

}  // namespace
