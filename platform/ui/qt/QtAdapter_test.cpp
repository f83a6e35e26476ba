/*
 * Checks the Qt adapter by comparing real widgets with the models they show. The fixture joins a
 * run loop, an application with test doubles for its services and the Qt backend; its tests change
 * a model or operate a widget and then look at the other side. The run loop and login session
 * tests build their own objects and process Qt events up to a deadline, so a missing event ends in
 * a failed check. The last test compares generated markup as plain strings.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <csignal>
#include <thread>

#include "platform/runloop/RunLoop.h"
#include "platform/ui/StatusItem.h"
#include "platform/ui/UiTestSupport.h"
#include "platform/ui/Window.h"
#include "platform/ui/qt/HtmlText.h"
#include "platform/ui/qt/QtBackend.h"
#include "platform/ui/qt/QtServices.h"
#include "platform/ui/qt/RunLoopDriver.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;
using namespace platform::ui;
using platform::text::AttributedText;

namespace {

// The members stand in order of dependence: the application is built from the loop and the
// services, and the backend from the application.
struct QtAdapterTest : ::testing::Test {
  platform::RunLoop loop;
  uitest::TestServices doubles;
  Application app{loop, doubles.services()};
  qt::QtBackend backend{app};
  // Has to happen before a test makes a window, since a window asks for its peer in its
  // constructor and not again later.
  void SetUp() override { app.setBackend(&backend); }
  void TearDown() override { QApplication::processEvents(); }
};

// One window of every kind of control against the widgets that show it.
TEST_F(QtAdapterTest, ControlsAgainstTheirWidgets) {
  Window window(app, "Sample", makeRect(100, 120, 400, 200));
  window.setTitle("Quarix Anti-Virus");
  window.setFloating(true);
  auto& plain = window.add<Label>("plain", makeRect(20, 150, 360, 20));
  plain.setStringValue("<b>x</b>");
  auto& link = window.add<Label>("link", makeRect(20, 100, 360, 40));
  AttributedText text("See x<y&z now");
  // The range starts after "See " and takes the five characters "x<y&z", so both the address and
  // the linked text need escaping.
  text.addAttribute(platform::text::kLinkAttribute, "https://e.example/?a=1&b=\"2\"", {4, 5});
  link.setAttributedStringValue(text);
  link.setAllowsEditingTextAttributes(true);
  auto& bar = window.add<ProgressBar>("bar", makeRect(20, 60, 360, 12));
  bar.setDoubleValue(0.25);
  auto& button = window.add<Button>("close", makeRect(300, 10, 80, 24));
  button.setTitle("Close");
  int clicks = 0;
  button.setAction([&] { ++clicks; });
  window.makeKeyAndOrderFront();

  QWidget* widget = backend.widgetOf(window);
  ASSERT_NE(widget, nullptr);
  EXPECT_TRUE(widget->isVisible());
  EXPECT_EQ(widget->windowTitle(), "Quarix Anti-Virus");
  EXPECT_TRUE(widget->windowFlags() & Qt::WindowStaysOnTopHint);
  const int screen = static_cast<int>(qt::primaryScreenHeight());
  // The model's y counts up from the bottom of the screen. On a screen 1080 high the top edge lies
  // at 1080 - 120 - 200 = 760.
  EXPECT_EQ(QRect(widget->pos(), widget->size()), QRect(100, screen - 120 - 200, 400, 200));
  QApplication::processEvents();
  EXPECT_EQ(window.frame(), makeRect(100, 120, 400, 200));  // showing it moved nothing

  // Frames count from the window's bottom left.
  const std::vector<std::pair<const char*, QRect>> frames = {
      {"plain", QRect(20, 30, 360, 20)},
      {"link", QRect(20, 60, 360, 40)},
      {"bar", QRect(20, 128, 360, 12)},
      {"close", QRect(300, 166, 80, 24)},
  };
  // The window is 200 high, so "plain" at y 150 with height 20 starts 200 - 150 - 20 = 30 from the
  // top, and "close" starts at 200 - 10 - 24 = 166.
  for (const auto& [name, rect] : frames) {
    QWidget* child = widget->findChild<QWidget*>(name);
    ASSERT_NE(child, nullptr) << name;
    EXPECT_EQ(child->geometry(), rect) << name;
  }

  auto* plainLabel = widget->findChild<QLabel*>("plain");
  EXPECT_EQ(plainLabel->textFormat(), Qt::PlainText);
  EXPECT_EQ(plainLabel->text(), "<b>x</b>");

  auto* linkLabel = widget->findChild<QLabel*>("link");
  EXPECT_EQ(linkLabel->textFormat(), Qt::RichText);
  EXPECT_EQ(linkLabel->text(),
            "See <a href=\"https://e.example/?a=1&amp;b=&quot;2&quot;\">x&lt;y&amp;z</a> now");
  EXPECT_FALSE(linkLabel->openExternalLinks());
  // Emitting the signal stands for a click on the link. All three addresses reach the same slot,
  // and only the web address may arrive at the workspace.
  emit linkLabel->linkActivated("https://e.example/?a=1&b=\"2\"");
  emit linkLabel->linkActivated("file:///etc/passwd");
  emit linkLabel->linkActivated("javascript:alert(1)");
  EXPECT_EQ(doubles.workspace->openedUrls, (std::vector<std::string>{"https://e.example/?a=1&b=\"2\""}));

  auto* progress = widget->findChild<QProgressBar*>("bar");
  EXPECT_EQ(progress->maximum(), 1000);
  // A quarter of the widget's 1000 steps.
  EXPECT_EQ(progress->value(), 250);
  bar.setIndeterminate(true);
  // Qt shows a busy indicator when minimum and maximum are both 0.
  EXPECT_EQ(progress->maximum(), 0);

  widget->findChild<QPushButton*>("close")->click();
  EXPECT_EQ(clicks, 1);
  button.setHidden(true);
  EXPECT_FALSE(widget->findChild<QPushButton*>("close")->isVisible());

  // A user's close goes through the model.
  int closes = 0;
  window.setWillCloseHandler([&] { ++closes; });
  // The widget refuses the close event and passes it to the model, whose change notification then
  // hides the widget. All of this happens before the call returns.
  widget->close();
  EXPECT_EQ(closes, 1);
  EXPECT_FALSE(window.isVisible());
  EXPECT_FALSE(widget->isVisible());
}

// The menu validates as it opens, with the modifiers read at that moment.
TEST_F(QtAdapterTest, TrayMenuValidatesWithAndWithoutAlt) {
  StatusItem item(app, 25);
  auto menu = std::make_shared<Menu>("Quarix Anti-Virus");
  menu->addItem("Up To Date");
  int updates = 0;
  menu->addItem("Update Now", [&] { ++updates; });
  auto& log = menu->addItem("Show Quarix Anti-Virus Log…", [] {});
  log.setValidator([&](MenuItem& entry) {
    entry.setHidden(!app.isOptionKeyDown());
    return true;
  });
  item.setMenu(menu);
  item.setToolTip("Quarix Anti-Virus is up to date");
  Image image = Image::blank(2, 2);
  // Four pixels of four bytes each; byte 3 is the alpha of the first pixel, the only one that
  // shows.
  image.rgba.assign(16, 0);
  image.rgba[3] = 255;
  item.setImage(image);

  QSystemTrayIcon* tray = backend.trayOf(item);
  ASSERT_NE(tray, nullptr);
  EXPECT_EQ(tray->toolTip(), "Quarix Anti-Virus is up to date");
  QMenu* qmenu = tray->contextMenu();
  ASSERT_NE(qmenu, nullptr);

  // The third round proves that the entry is hidden again, and that the state from the round with
  // the key held does not stick.
  for (bool alt : {false, true, false}) {
    // Set before the popup, because validation runs while the menu is about to show.
    doubles.modifiers->flags = alt ? kAlternateKeyMask : 0;
    qmenu->popup(QPoint(10, 10));
    ASSERT_TRUE(item.isMenuOpen());
    // Fetched anew in each round: opening rebuilds the menu, and earlier action pointers are then
    // dead.
    const auto actions = qmenu->actions();
    ASSERT_EQ(actions.size(), 3);
    // The first entry was added without an action and therefore cannot be chosen.
    EXPECT_FALSE(actions[0]->isEnabled());
    EXPECT_TRUE(actions[1]->isEnabled());
    EXPECT_EQ(actions[2]->isVisible(), alt) << "alt " << alt;
    qmenu->hide();
    EXPECT_FALSE(item.isMenuOpen());
  }
  // The closed menu keeps its actions until the next rebuild, so they can still be triggered.
  qmenu->actions()[1]->trigger();
  EXPECT_EQ(updates, 1);
}

TEST_F(QtAdapterTest, ASheetIsAnsweredByAClick) {
  Window window(app, "ScanView", makeRect(50, 50, 300, 200));
  window.makeKeyAndOrderFront();
  std::vector<int> answers;
  window.beginSheet(Alert::classic("Finder item scan still running", "Do you wish to stop the scan?", "Stop",
                                   "Continue"),
                    [&](int code) { answers.push_back(code); });
  // The box is a child of the window's widget, which is how it is found here.
  auto boxes = backend.widgetOf(window)->findChildren<QMessageBox*>();
  ASSERT_EQ(boxes.size(), 1);
  QMessageBox* box = boxes.front();
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->text(), "Finder item scan still running");
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  QAbstractButton* stop = nullptr;
  for (QAbstractButton* b : box->buttons())
    if (b->text() == "Stop") stop = b;
  ASSERT_NE(stop, nullptr);
  // The click answers the alert and takes it off the window synchronously, so the checks need no
  // event processing in between.
  stop->click();
  EXPECT_EQ(answers, (std::vector<int>{kAlertDefaultReturn}));
  EXPECT_EQ(window.attachedSheet(), nullptr);
  QApplication::processEvents();
}

TEST_F(QtAdapterTest, MeasuringAndTemplateImages) {
  qt::QtTextMeasurer measurer;
  const AttributedText shortText("One line");
  const AttributedText longText(std::string(600, 'w') + " " + std::string(600, 'x'));
  const Font small{kSmallSystemFontSize, false};
  const double one = measurer.heightForWidth(shortText, small, 300);
  EXPECT_GT(one, 0);
  EXPECT_GT(measurer.heightForWidth(AttributedText("a\nb\nc\nd"), small, 300), one);

  Image mark = Image::blank(1, 2);
  // The upper pixel is red with alpha 200, the lower one green and fully transparent. As a
  // template the image keeps only its alpha, and the colour comes from the palette's window text.
  mark.rgba = {255, 0, 0, 200, 0, 255, 0, 0};
  mark.isTemplate = true;
  const QImage shown = qt::toQImage(mark);
  const QColor ink = QApplication::palette().color(QPalette::WindowText);
  EXPECT_EQ(QColor::fromRgba(shown.pixel(0, 0)).red(), ink.red());
  EXPECT_EQ(qAlpha(shown.pixel(0, 0)), 200);
  EXPECT_EQ(qAlpha(shown.pixel(0, 1)), 0);
  mark.isTemplate = false;
  EXPECT_EQ(QColor::fromRgba(qt::toQImage(mark).pixel(0, 0)), QColor(255, 0, 0, 200));
}

// Qt's loop drives the run loop, also inside a menu's own loop opened by a
// piece of the run loop's work: posts from other threads and timers run
// while the menu is open.
TEST(QtRunLoopDriver, PostsAndTimersRunInsideANestedMenuLoop) {
  platform::RunLoop loop;
  qt::RunLoopDriver driver(loop);
  QMenu menu;
  menu.addAction("entry");
  bool postedWhileOpen = false, timerWhileOpen = false, menuRan = false;
  platform::Timer closer;
  QTimer safety;
  safety.setSingleShot(true);
  QObject::connect(&safety, &QTimer::timeout, &menu, &QMenu::close);
  // The menu's own loop starts inside this callback, so the run loop has not returned from its own
  // work while the menu is open.
  loop.post([&] {
    // Runs once the menu's loop starts turning, which is after exec() has been entered.
    QTimer::singleShot(0, [&] {
      // Joining makes sure the post is queued before the timer is set. The timer then also
      // requires that the posted work has already run.
      std::thread([&] { loop.post([&] { postedWhileOpen = menu.isVisible(); }); }).join();
      closer = loop.addTimer(50ms, false, [&] {
        timerWhileOpen = menu.isVisible() && postedWhileOpen;
        menu.close();
      });
    });
    // If the run loop's timer does not fire, the menu closes after ten seconds and timerWhileOpen
    // stays false, so the test fails instead of hanging in exec().
    safety.start(10000);
    menu.exec(QPoint(0, 0));
    menuRan = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!menuRan && std::chrono::steady_clock::now() < deadline)
    QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
  ASSERT_TRUE(menuRan);
  EXPECT_TRUE(postedWhileOpen);
  EXPECT_TRUE(timerWhileOpen);
}

// A private bus with a login manager of the test's: the handler runs each
// time the session becomes active again, not when it goes inactive.
TEST(LogindSessionActivity, TheSessionBecomingActiveIsReported) {
  // The daemon prints the address it listens on as its first line.
  testkit::StandInProcess bus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address"});
  const auto address = bus.nextLine();
  ASSERT_TRUE(address && !address->empty());
  // Has to be set before anything connects to the system bus, because the address is read on
  // connecting.
  testkit::ScopedEnv system("DBUS_SYSTEM_BUS_ADDRESS", address->c_str());
  testkit::StandInProcess logind(LOGIND_TEST_PEER, {});
  ASSERT_TRUE(logind.waitReady());

  qt::LogindSessionActivity activity;
  ASSERT_TRUE(activity.isWatching());
  int becameActive = 0;
  activity.setBecameActiveHandler([&] { ++becameActive; });
  // Processes events until the wanted count is reached or ten seconds have passed. It checks
  // nothing itself; the caller compares the count.
  auto settle = [&](int wanted) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (becameActive < wanted && std::chrono::steady_clock::now() < deadline)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  };
  // Each change is confirmed before the next is sent, so the two cannot be confused. A failed
  // ASSERT here leaves only the lambda, not the test.
  auto cycle = [&] {
    logind.send("active 0");
    ASSERT_TRUE(logind.waitFor("active 0"));
    logind.send("active 1");
    ASSERT_TRUE(logind.waitFor("active 1"));
  };
  // The bus may still be setting up the watch when the first change comes.
  for (int i = 0; i < 5 && becameActive == 0; ++i) {
    cycle();
    settle(1);
  }
  // The loop stops at the first report, so exactly one is expected; a higher count would mean that
  // going inactive was reported too.
  ASSERT_EQ(becameActive, 1);
  logind.send("active 1");  // no change: nothing to report
  ASSERT_TRUE(logind.waitFor("active 1"));
  cycle();
  settle(2);
  // Two in total: the repeated "active 1" added nothing and the full cycle added one.
  EXPECT_EQ(becameActive, 2);
  bus.signal(SIGTERM);  // the bus does not read its input
}

// The link covers positions 0 to 3, "a<b>", and the font positions 5 to 7, the quoted q. The
// newline at position 4 belongs to neither, so its break appears between the two elements.
TEST(HtmlText, RunsAreEscapedAndLinksQuoted) {
  AttributedText text("a<b>\n\"q\" & 'r'");
  text.addAttribute(platform::text::kLinkAttribute, "https://x/\"><script>", {0, 4});
  text.addAttribute(platform::text::kFontAttribute, fontAttributeValue({10, true}), {5, 3});
  EXPECT_EQ(qt::attributedToHtml(text),
            "<a href=\"https://x/&quot;&gt;&lt;script&gt;\">a&lt;b&gt;</a><br/>"
            "<span style=\"font-size:10pt;font-weight:bold\">&quot;q&quot;</span> &amp; &#39;r&#39;");
}

}  // namespace
