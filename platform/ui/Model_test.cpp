/*
 * Exercises the desktop model with no display: windows and their controls, a status item's menu,
 * sheets and alerts, and the about panel. Each test gets a fresh Application built on a run loop
 * and the doubles of UiTestSupport.h. The tests act as the user through calls such as click,
 * userSetFrame and openMenu, then check the model's state and how often the handlers ran.
 */
#include <gtest/gtest.h>

#include "platform/runloop/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/UiTestSupport.h"
#include "platform/ui/Window.h"

using namespace platform::ui;

namespace {

// Members are built in this order and destroyed in reverse. app takes loop and the services when
// it is built, so it has to stay last.
struct ModelTest : ::testing::Test {
  platform::RunLoop loop;
  uitest::TestServices doubles;
  Application app{loop, doubles.services()};
};

TEST_F(ModelTest, WindowsKeepTheirControlsFramesAndDelegateCalls) {
  Window window(app, "Alert", makeRect(100, 200, 400, 150));
  auto& title = window.add<Label>("title", makeRect(20, 110, 360, 20));
  auto& button = window.add<Button>("close", makeRect(300, 10, 80, 24));
  int clicks = 0, closes = 0, moves = 0, resizes = 0;
  button.setAction([&] { ++clicks; });
  window.setWillCloseHandler([&] { ++closes; });
  window.setDidMoveHandler([&] { ++moves; });
  window.setDidResizeHandler([&] { ++resizes; });

  // Text that looks like markup stays plain text: it is neither parsed nor makes the label
  // attributed.
  title.setStringValue("<b>x</b>");
  EXPECT_FALSE(title.isAttributed());
  EXPECT_EQ(title.stringValue(), "<b>x</b>");
  EXPECT_EQ(window.find<Label>("title"), &title);
  // The name exists but belongs to a Label, so asking for a Button of that name gives null.
  EXPECT_EQ(window.find<Button>("title"), nullptr);
  EXPECT_EQ(window.control("title")->frame(), makeRect(20, 110, 360, 20));

  // Of the three clicks only this one counts; the second meets a disabled button and the third a
  // hidden one.
  button.click();
  button.setEnabled(false);
  button.click();
  button.setEnabled(true);
  button.setHidden(true);
  button.click();
  EXPECT_EQ(clicks, 1);

  window.setFloating(true);
  window.makeKeyAndOrderFront();
  EXPECT_TRUE(window.isVisible() && window.isKeyWindow() && window.isFloating());
  // This frame differs only in its origin (x 100 to 110) and the next only in its width (400 to
  // 420), so each handler runs exactly once.
  window.userSetFrame(makeRect(110, 200, 400, 150));
  window.userSetFrame(makeRect(110, 200, 420, 150));
  EXPECT_EQ(moves, 1);
  EXPECT_EQ(resizes, 1);
  EXPECT_EQ(window.frame(), makeRect(110, 200, 420, 150));
  window.userClose();
  window.close();  // already closed: no second notice
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(window.isVisible());
}

// The menu validates its entries when it opens, with the modifiers held then.
TEST_F(ModelTest, StatusMenuValidatesWithTheModifiersAtOpening) {
  StatusItem item(app, 25);
  auto menu = std::make_shared<Menu>("Quarix Anti-Virus");
  menu->addItem("status");
  menu->addSeparator();
  int updates = 0;
  menu->addItem("Update Now", [&] { ++updates; });
  auto& log = menu->addItem("Show Log…", [] {});
  // The validator captures the fixture and reads the Option key afresh at each opening. Its result
  // enables the entry, while hiding is done on the entry itself.
  log.setValidator([&](MenuItem& entry) {
    entry.setHidden(!app.isOptionKeyDown());
    return true;
  });
  item.setMenu(menu);

  item.openMenu();
  EXPECT_TRUE(item.isMenuOpen());
  EXPECT_FALSE(menu->itemAt(0)->isEnabled());  // no action: shown disabled
  // Index 2, because the separator takes index 1.
  EXPECT_TRUE(menu->itemAt(2)->isEnabled());
  EXPECT_TRUE(log.isHidden());
  item.closeMenu();

  doubles.modifiers->flags = kAlternateKeyMask;
  item.openMenu();
  EXPECT_FALSE(log.isHidden());
  // The menu was not closed in between: a second opening validates again, and Shift alone does not
  // count as Option.
  doubles.modifiers->flags = kShiftKeyMask;
  item.openMenu();
  EXPECT_TRUE(log.isHidden());

  menu->itemWithTitle("Update Now")->activate();
  // The status entry has no action, so activating it does nothing and updates stays at 1.
  menu->itemAt(0)->activate();
  EXPECT_EQ(updates, 1);
}

TEST_F(ModelTest, SheetsAndAlertsWaitForOneAnswer) {
  Window window(app, "ScanView", makeRect(0, 0, 300, 200));
  std::vector<int> answers;
  auto sheet = window.beginSheet(Alert::classic("Finder item scan still running", "…", "Stop", "Continue"),
                                 [&](int code) { answers.push_back(code); });
  EXPECT_EQ(window.attachedSheet(), sheet);
  ASSERT_EQ(app.pendingAlerts().size(), 1u);
  sheet->respond(1234);  // no button answers with that
  EXPECT_TRUE(answers.empty());
  sheet->clickButton("Continue");
  // The sheet was already answered by "Continue", so this click adds no second code.
  sheet->clickButton("Stop");
  EXPECT_EQ(answers, (std::vector<int>{kAlertAlternateReturn}));
  EXPECT_EQ(window.attachedSheet(), nullptr);

  auto modal = app.runAlert(Alert::withButtons("cannot update at this time", "", {"OK", "Cancel"}),
                            [&](int code) { answers.push_back(code); });
  EXPECT_EQ(modal->window(), nullptr);
  modal->clickButton("Cancel");
  // Buttons made by withButtons answer with consecutive codes: "OK" gives the first one, "Cancel"
  // the first plus 1.
  EXPECT_EQ(answers.back(), kAlertFirstButtonReturn + 1);
  EXPECT_TRUE(app.pendingAlerts().empty());

  // A window that goes takes its unanswered sheet along.
  {
    // gone is destroyed at the end of this block with its sheet still open, which must also leave
    // the application's list of pending alerts.
    Window gone(app, "gone", makeRect(0, 0, 10, 10));
    gone.beginSheet(Alert::classic("m", "i", "OK"), [&](int code) { answers.push_back(code); });
  }
  EXPECT_TRUE(app.pendingAlerts().empty());
}

TEST_F(ModelTest, AboutPanelAndActivationAreRecorded) {
  AboutPanelOptions options;
  options.applicationName = "Quarix Anti-Virus";
  options.version = "1234";
  app.orderFrontStandardAboutPanel(options);
  ASSERT_TRUE(app.aboutPanel());
  EXPECT_EQ(app.aboutPanel()->version, "1234");
  app.activateIgnoringOtherApps(true);
  EXPECT_EQ(app.activationCount(), 1);
}

}  // namespace
