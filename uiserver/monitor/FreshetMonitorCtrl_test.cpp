// The update monitor window on the headless windowing layer, opened through
// the tray item: its fields, bar modes, stored frame and the menu entry.

#include "uiserver/monitor/FreshetMonitorCtrl.h"

#include <gtest/gtest.h>

#include "platform/ui/UiTestSupport.h"
#include "testing/testkit/SandboxRoot.h"
#include "uiserver/menu/MenuIconTestSupport.h"

namespace {

namespace fp = frprotocol;
using platform::ui::makeRect;
using uiserver::FreshetMonitorCtrl;
using uiserver::HandleMenuIcon;


// Holds what outlives a single tray item: the directory with the preferences file, the loop, the
// application and the controller. A test can therefore make several Tray objects in turn, as if
// the program had been started again.
class FreshetMonitorCtrlTest : public ::testing::Test {
 protected:
  // A tray item of its own for each run, with the preferences as stored.
  struct Tray {
    explicit Tray(FreshetMonitorCtrlTest& test)
        : preferences(test.root_.path() / "tray.plist"),
          icon(test.application_, test.actions_, test.controller_, [this, &test](HandleMenuIcon& owner) {
            auto made = std::make_unique<FreshetMonitorCtrl>(test.application_, owner, preferences);
            monitor = made.get();
            return made;
          }) {
      icon.display();
    }
    // The order matters: preferences and monitor are initialised before icon, whose callback uses
    // both. On destruction icon goes first, while the preferences that its monitor refers to still
    // exist.
    platform::ui::UserPreferences preferences;
    FreshetMonitorCtrl* monitor = nullptr;
    HandleMenuIcon icon;
  };

  testkit::SandboxRoot root_;
  uitest::TestServices services_;
  platform::RunLoop loop_;
  platform::ui::Application application_{loop_, services_.services()};
  uiservertest::NoMenuIconActions actions_;
  uiserver::QUMAutoUpdateController controller_{{}, {}, std::chrono::milliseconds(200)};
};

// Follows one window through a busy, a transfer, a restart and an idle state, so each step also
// checks the change from the state before it.
TEST_F(FreshetMonitorCtrlTest, FieldsAndBarFollowTheBodies) {
  Tray tray(*this);
  fp::FRStatusRecord body{};
  body.state = fp::kFRStateChecking;
  body.server.type = fp::kFRPrimaryVendor;
  // The record precedes the window, so the first checks cover the constructor's own update from
  // the model.
  tray.icon.model().updateFRStatus(body);
  tray.icon.openFRMonitor(false);
  ASSERT_TRUE(tray.monitor);
  FreshetMonitorCtrl& m = *tray.monitor;
  EXPECT_TRUE(m.window().isVisible());
  EXPECT_EQ(m.window().name(), "AutoUpdateMonitor");
  EXPECT_TRUE(m.statusField().font().bold);
  EXPECT_FALSE(m.window().hidesOnDeactivate());
  EXPECT_EQ(m.statusField().stringValue(), "Checking primary server…");
  EXPECT_TRUE(m.progressBar().isIndeterminate());
  EXPECT_TRUE(m.progressBar().isAnimating());
  EXPECT_FALSE(m.progressBar().isHidden());

  body.state = fp::kFRStateDownloading;
  body.information.download.total = 4096;
  body.information.download.current = 1024;
  tray.icon.model().updateFRStatus(body);
  EXPECT_FALSE(m.progressBar().isIndeterminate());
  // 1024 of 4096 is 0.25. The total is above 1024, so the amounts appear in K as 1.0 and 4.0.
  EXPECT_DOUBLE_EQ(m.progressBar().doubleValue(), 0.25);
  EXPECT_EQ(m.infoField().stringValue(), "Downloaded: 1.0 of 4.0K");

  // A restart announced: nothing changes.
  fp::FRStatusRecord restarting{};
  restarting.state = fp::kFRStateRestarting;
  tray.icon.model().updateFRStatus(restarting);
  // The old amounts are still there because a restart yields no view and updateStatus leaves the
  // fields alone.
  EXPECT_EQ(m.infoField().stringValue(), "Downloaded: 1.0 of 4.0K");

  body.state = fp::kFRStateNotConfigured;
  tray.icon.model().updateFRStatus(body);
  EXPECT_TRUE(m.progressBar().isHidden());
  // The earlier amounts must be cleared, not just left beside a hidden bar.
  EXPECT_EQ(m.infoField().stringValue(), "");

  // Closing by the user runs the window's close handler, which tells the tray item. The item then
  // counts the monitor as closed, and its menu entry offers to show it again.
  m.window().userClose();
  EXPECT_FALSE(tray.icon.isFRMonitorDisplayed());
  EXPECT_EQ(tray.icon.menu()->itemAt(4)->title(), "Show AutoUpdate Window");
}

// The blocks share one preferences file and build on each other, so their order matters. Each Tray
// stands for a new run that knows just what the block before it has stored.
TEST_F(FreshetMonitorCtrlTest, FrameStoredAndRestored) {
  const auto defaults = FreshetMonitorCtrl::defaultFrame(application_.mainScreenFrame());
  {
    Tray tray(*this);
    tray.icon.openFRMonitor(false);
    EXPECT_EQ(tray.monitor->window().frame(), defaults);
    // Only a resize: only the width is stored.
    tray.monitor->window().userSetFrame(makeRect(defaults.origin.x, defaults.origin.y, 500, 300));
  }
  {
    platform::ui::UserPreferences stored(root_.path() / "tray.plist");
    EXPECT_EQ(stored.floatForKey("frMonitorWidth"), 500.f);
    EXPECT_FALSE(stored.floatForKey("frMonitorX"));
    Tray tray(*this);
    tray.icon.openFRMonitor(false);
    // The width of 500 returns while the height of 300 does not, as the height is not stored.
    EXPECT_EQ(tray.monitor->window().frame(), makeRect(defaults.origin.x, defaults.origin.y, 500, defaults.size.height));
  }
  {
    // Only x: nothing of the origin is restored.
    platform::ui::UserPreferences stored(root_.path() / "tray.plist");
    // Removed so that the lone x is the single stored value and the default frame is the expected
    // result.
    stored.remove("frMonitorWidth");
    stored.setFloat("frMonitorX", 12.f);
    // Written out before the Tray is made, because the Tray opens the file through its own
    // UserPreferences.
    ASSERT_TRUE(stored.synchronize());
    Tray tray(*this);
    tray.icon.openFRMonitor(false);
    EXPECT_EQ(tray.monitor->window().frame(), defaults);
    // The size stays the same, so this is purely a move. It stores both coordinates and replaces
    // the lone x with a complete origin.
    tray.monitor->window().userSetFrame(makeRect(30, 40, defaults.size.width, defaults.size.height));
  }
  {
    Tray tray(*this);
    tray.icon.openFRMonitor(false);
    EXPECT_EQ(tray.monitor->window().frame(), makeRect(30, 40, defaults.size.width, defaults.size.height));
  }
  {
    // Stored on a screen that has gone.
    platform::ui::UserPreferences stored(root_.path() / "tray.plist");
    // Just x is changed; y is still 40 from the move above. The origin is therefore complete and
    // is applied, then given up because the frame meets no screen.
    stored.setFloat("frMonitorX", 5000.f);
    ASSERT_TRUE(stored.synchronize());
    Tray tray(*this);
    tray.icon.openFRMonitor(false);
    // Only the origin is compared, since that is the part which falls back to the default.
    EXPECT_EQ(tray.monitor->window().frame().origin, defaults.origin);
  }
}

}  // namespace
