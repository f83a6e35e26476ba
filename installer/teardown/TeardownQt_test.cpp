#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include "installer/teardown/TeardownTestSupport.h"
#include "platform/ui/qt/QtBackend.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

// The password pane on Qt's offscreen platform: a masked field with the
// focus, typed text reaching the model and never coming back, a wrong
// password emptying the widget, the right one starting the removal.
TEST(TeardownQt, ThePasswordPane) {
  testkit::SandboxRoot root;
  testkit::TempDir work("quarix-teardown");
  ASSERT_TRUE(teardowntest::protectWith("right"));
  teardowntest::TeardownHarness h(work.path());
  platform::ui::qt::QtBackend backend(h.app);
  h.app.setBackend(&backend);
  auto wizard = h.make();
  QWidget* window = backend.widgetOf(wizard->ui().window);
  ASSERT_NE(window, nullptr);
  auto* field = window->findChild<QLineEdit*>("tamperProtectionPassword");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->isHidden());
  auto* action = window->findChild<QPushButton*>("actionButton");
  action->click();
  ASSERT_EQ(wizard->currentPane(), teardown::kTamperProtectionPane);
  EXPECT_FALSE(field->isHidden());
  EXPECT_EQ(field->echoMode(), QLineEdit::Password);
  EXPECT_EQ(field->contextMenuPolicy(), Qt::NoContextMenu);
  window->activateWindow();
  QApplication::processEvents();
  EXPECT_TRUE(field->hasFocus());

  // What typing does: the widget's text changes and it tells of the edit.
  field->setText("wrong");
  emit field->textEdited(field->text());
  EXPECT_EQ(wizard->ui().tamperProtectionPassword.length(), 5u);
  EXPECT_NE(field->displayText(), "wrong");
  action->click();
  EXPECT_EQ(wizard->unlockAttempts(), 1);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_TRUE(h.scripted.started.empty());

  // Return in the field checks as the button does.
  field->setText("right");
  emit field->textEdited(field->text());
  emit field->returnPressed();
  EXPECT_EQ(h.scripted.started.size(), 1u);
  EXPECT_EQ(wizard->currentPane(), teardown::kProgressPane);
  EXPECT_TRUE(field->isHidden());
  wizard.reset();
  h.app.setBackend(nullptr);
  QApplication::processEvents();
}

}  // namespace
