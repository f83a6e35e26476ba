// The update monitor window's widgets on Qt's offscreen platform: the bold
// status field and the progress bar's modes.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>

#include "platform/ui/UiTestSupport.h"
#include "platform/ui/qt/QtBackend.h"
#include "testing/testkit/SandboxRoot.h"
#include "uiserver/menu/MenuIconTestSupport.h"
#include "uiserver/monitor/FreshetMonitorCtrl.h"

namespace {

namespace fp = frprotocol;


// Drives the monitor through the tray item with the real Qt backend and looks at the resulting
// widgets, to check that the control settings reach Qt.
TEST(FreshetMonitorCtrlQt, BoldStatusFieldAndBarModes) {
  testkit::SandboxRoot root;
  platform::RunLoop loop;
  uitest::TestServices doubles;
  platform::ui::Application app{loop, doubles.services()};
  platform::ui::qt::QtBackend backend{app};
  // Set before the tray item and the monitor exist, so that their windows are made with this
  // backend.
  app.setBackend(&backend);
  uiservertest::NoMenuIconActions actions;
  uiserver::QUMAutoUpdateController controller{{}, {}, std::chrono::milliseconds(200)};
  platform::ui::UserPreferences preferences(root.path() / "tray.plist");
  uiserver::FreshetMonitorCtrl* monitor = nullptr;
  uiserver::HandleMenuIcon icon(app, actions, controller, [&](uiserver::HandleMenuIcon& owner) {
    auto made = std::make_unique<uiserver::FreshetMonitorCtrl>(app, owner, preferences);
    // The tray item takes ownership of the monitor; the raw pointer is kept just to look at it and
    // is valid while the item holds it.
    monitor = made.get();
    return made;
  });
  icon.display();
  fp::FRStatusRecord body{};
  body.state = fp::kFRStateChecking;
  // Sent before the window is opened: the monitor has to pick it up from the model's last record.
  icon.model().updateFRStatus(body);
  icon.openFRMonitor(false);
  ASSERT_TRUE(monitor);
  QWidget* widget = backend.widgetOf(monitor->window());
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->isVisible());
  auto* status = widget->findChild<QLabel*>("statusField");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->font().bold());
  auto* bar = widget->findChild<QProgressBar*>("progressBar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->maximum(), 0);  // indeterminate

  body.state = fp::kFRStateDownloading;
  body.information.download.total = 4;
  body.information.download.current = 1;
  icon.model().updateFRStatus(body);
  // The Qt bar counts in thousandths, so 1 of 4, a value of 0.25, becomes 250.
  EXPECT_EQ(bar->maximum(), 1000);
  EXPECT_EQ(bar->value(), 250);
  EXPECT_TRUE(bar->isVisible());

  body.state = fp::kFRStateUpToDate;
  // An up to date record hides the bar but leaves the window open.
  icon.model().updateFRStatus(body);
  EXPECT_FALSE(bar->isVisible());
  // Lets Qt work off its pending events while the window and backend still exist.
  QApplication::processEvents();
}

}  // namespace
