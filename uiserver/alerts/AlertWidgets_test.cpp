// The alert windows as the Qt adapter shows them, on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>

#include "foundation/vvf/QuarixVVF.h"
#include "platform/ui/UiTestSupport.h"
#include "platform/ui/qt/QtBackend.h"
#include "testing/testkit/SandboxRoot.h"
#include "uiserver/alerts/C3EventAlert.h"
#include "uiserver/alerts/DeviceControlAlert.h"
#include "uiserver/alerts/OnAccessAlertPanel.h"
#include "uiserver/hyperlink/QMEHyperLink.h"

namespace {

using platform::Dictionary;
using platform::Value;

// Members are built in the order declared and destroyed in reverse: the application takes the loop
// and the service doubles, the backend takes the application. Moving one above something it refers
// to would break that. The alerts are locals of each test, so they are gone before any of these
// members.
struct AlertWidgets : ::testing::Test {
  testkit::SandboxRoot root;
  platform::RunLoop loop;
  uitest::TestServices doubles;
  platform::ui::Application app{loop, doubles.services()};
  platform::ui::qt::QtBackend backend{app};
  foundation::QuarixVVF vvf;
  // Runs before the test body, so every alert is made with the Qt backend already attached.
  void SetUp() override { app.setBackend(&backend); }
  // The test's own alert is destroyed by now, while the application and the backend are still
  // alive, so events Qt has queued are handled before those two go.
  void TearDown() override { QApplication::processEvents(); }

  QWidget* widget(const platform::ui::Window& window) { return backend.widgetOf(window); }
  // Finds the label by its Qt object name, which is the control's name in the model. A label that
  // is not there gives an empty string, so a comparison of its text fails instead of dereferencing
  // null.
  QString labelText(const platform::ui::Window& window, const char* name) {
    auto* label = widget(window)->findChild<QLabel*>(name);
    return label ? label->text() : QString();
  }
  QStringList buttons(const platform::ui::Window& window) {
    QStringList titles;
    for (auto* button : widget(window)->findChildren<QPushButton*>())
      if (button->isVisible()) titles << button->text();
    // Sorted so that the expected lists do not depend on the order of the widget tree: "Close"
    // comes before "Open Quarantine Manager…".
    titles.sort();
    return titles;
  }
  bool onTop(const platform::ui::Window& window) {
    return widget(window)->windowFlags().testFlag(Qt::WindowStaysOnTopHint) && widget(window)->isVisible();
  }
};

TEST_F(AlertWidgets, OnAccessAlert) {
  // The callback answers whether a path is unreadable. False for everything means no threat is
  // held back for its files.
  uiserver::OnAccessAlertPanel panel(app, vvf, [](const std::string&) { return false; });
  // Holds each of the characters that matter in rich text: the angle bracket, the ampersand and
  // the quote.
  const std::string name = "x<y&z \"q\"";
  panel.displayAlertForThreat(
      Value(Dictionary{{"ThreatId", Value(1)}, {"ThreatName", Value(name)}, {"Actions", Value(platform::Array{Value(2)})}}),
      std::string("<b>policy</b>"));
  QApplication::processEvents();
  const auto& window = panel.alertWindow().window();
  EXPECT_EQ(widget(window)->windowTitle(), "Quarix Anti-Virus");
  EXPECT_EQ(labelText(window, uiserver::kAlertMessageTitle), "Threat detected by Quarix");
  const QString body = labelText(window, uiserver::kAlertMessageBody);
  // Either form of the quote is accepted, since a quote may stand unescaped in the text between
  // tags; the bracket and the ampersand must be escaped.
  EXPECT_TRUE(body.contains("x&lt;y&amp;z &quot;q&quot;") || body.contains("x&lt;y&amp;z \"q\"")) << body.toStdString();
  // The custom text is shown as typed. A raw tag here would mean that it had been taken as markup.
  EXPECT_FALSE(body.contains("<b>policy"));
  const std::string link = QMEHyperLink::threatDescriptionLink(name);
  // The address sits in the markup of the label, so an ampersand in it is written as an entity
  // there.
  EXPECT_TRUE(body.contains(QString::fromStdString(link).replace("&", "&amp;"))) << body.toStdString();
  EXPECT_EQ(buttons(window), (QStringList{"Close", "Open Quarantine Manager…"}));
  EXPECT_TRUE(onTop(window));
}

TEST_F(AlertWidgets, DeviceControlAlert) {
  uiserver::QAVDeviceControlAlertController alert(app);
  alert.setCustomMessage(std::string("Ask <IT>"));
  alert.displayAlertForEvents({Value(Dictionary{{uiserver::kDeviceTypeKey, Value(1)}, {uiserver::kDeviceRightKey, Value(2)}})});
  QApplication::processEvents();
  const auto& window = alert.alertWindow().window();
  EXPECT_EQ(labelText(window, uiserver::kAlertMessageTitle), "Devices blocked");
  const QString body = labelText(window, uiserver::kAlertMessageBody);
  EXPECT_TRUE(body.contains("Device control type removable storage"));
  EXPECT_TRUE(body.contains("Ask &lt;IT&gt;")) << body.toStdString();
  EXPECT_EQ(buttons(window), (QStringList{"Close"}));
  EXPECT_TRUE(onTop(window));
}

TEST_F(AlertWidgets, CommandAndControlAlert) {
  uiserver::C3EventAlertController alert(app, [](std::string_view, const std::string&) {});
  alert.displayAlertForEvents({Value(Dictionary{{"path", Value("/tmp/<odd> & path")}})});
  // This alert is given 20 ms of the run loop before Qt handles its events; the two tests above go
  // straight to Qt.
  loop.runFor(std::chrono::milliseconds(20));
  QApplication::processEvents();
  const auto& window = alert.alertWindow().window();
  EXPECT_EQ(widget(window)->windowTitle(), "Suspicious Network Activity");
  const QString body = labelText(window, uiserver::kAlertMessageBody);
  EXPECT_TRUE(body.contains("/tmp/&lt;odd&gt; &amp; path")) << body.toStdString();
  EXPECT_TRUE(body.contains(QString::fromStdString(uiserver::c2ArticleLink())));
  EXPECT_EQ(buttons(window), (QStringList{"Close"}));
  EXPECT_TRUE(onTop(window));
}

// The model keeps its height formula; the window shown stops at the
// screen's height and its content scrolls.
TEST_F(AlertWidgets, ATallAlertIsCappedAtTheScreen) {
  uiserver::QAVDeviceControlAlertController alert(app);
  alert.setCustomMessage(std::string(20000, 'w'));
  alert.displayAlertForEvents({Value(Dictionary{{uiserver::kDeviceTypeKey, Value(1)}, {uiserver::kDeviceRightKey, Value(2)}})});
  QApplication::processEvents();
  const auto& window = alert.alertWindow().window();
  const int screen = QGuiApplication::primaryScreen()->availableGeometry().height();
  // The precondition of the test: unless the model is taller than the screen, the check on the cap
  // below would prove nothing.
  ASSERT_GT(window.frame().size.height, screen);
  EXPECT_LE(widget(window)->height(), screen);
  auto* scroll = widget(window)->findChild<QScrollArea*>();
  ASSERT_NE(scroll, nullptr);
  // The content inside the scroll area keeps the full height of the model, so the text beyond the
  // cap can still be reached. The cast drops the fraction, as widget heights are whole numbers.
  EXPECT_EQ(scroll->widget()->height(), static_cast<int>(window.frame().size.height));
  // A short one again: the whole window, nothing capped.
  alert.closeAlert();
  // No text at all, rather than an empty one, which appendMessage would still set off with a blank
  // line.
  alert.setCustomMessage(std::nullopt);
  alert.displayAlertForEvents({Value(Dictionary{{uiserver::kDeviceTypeKey, Value(1)}, {uiserver::kDeviceRightKey, Value(2)}})});
  QApplication::processEvents();
  // The reference taken before closing still serves, because the controller shows the same window
  // again.
  EXPECT_EQ(widget(window)->height(), static_cast<int>(window.frame().size.height));
}

}  // namespace
