/*
 * Takes the wizard through its panes on real Qt widgets, from the read-me over the licence, the
 * agreement sheet and progress to the summary, and checks what the widgets show on the way. Clicks
 * on widgets travel through the backend to the wizard, while the harness's run takes the
 * deployer's place and the test calls its delegate directly. Each stage starts from the pane the
 * one before it left, so their order matters.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextBrowser>

#include "installer/setup/SetupTestSupport.h"
#include "installer/setup/SetupTexts.h"
#include "platform/ui/MenuBarImage.h"
#include "platform/ui/qt/QtBackend.h"

namespace {

// The wizard's window on the Qt adapter: each pane's controls against the
// widgets that show them, and the agreement sheet answered by a click.
TEST(SetupQt, PanesAndTheAgreementSheetOnWidgets) {
  setuptest::WizardHarness h;
  // The pictures the bundle carries.
  const platform::ui::FolderImageLibrary drawn(QUARIX_SETUP_RESOURCES);
  // Put in place before the wizard is made; the check of the summary icon's colours at the end
  // depends on real pictures.
  for (const char* name : {"Success", "AlertCautionIcon"}) {
    auto image = drawn.imageNamed(name);
    ASSERT_TRUE(image) << name;
    h.doubles.images->images.insert_or_assign(name, *image);
  }
  platform::ui::qt::QtBackend backend(h.app);
  h.app.setBackend(&backend);
  auto wizard = h.make();
  QWidget* window = backend.widgetOf(wizard->ui().window);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  auto visible = [&](const char* name) {
    QWidget* w = window->findChild<QWidget*>(name);
    EXPECT_NE(w, nullptr) << name;
    // isHidden() reads the widget's own flag, so a control inside a hidden container still counts
    // as visible here.
    return w && !w->isHidden();
  };
  auto opacity = [&](const char* name) {
    auto* box = window->findChild<QGroupBox*>(name);
    EXPECT_NE(box, nullptr) << name;
    // The -1.0 for a missing box matches no expected opacity, so the comparison fails too.
    return box ? static_cast<QGraphicsOpacityEffect*>(box->graphicsEffect())->opacity() : -1.0;
  };

  // Read-me.
  EXPECT_TRUE(visible("textViewContainer"));
  EXPECT_FALSE(visible("languageDropdown"));
  EXPECT_FALSE(visible("backButton"));
  EXPECT_FALSE(visible("summaryView"));
  EXPECT_EQ(opacity("introductionBox"), 1.0);
  EXPECT_EQ(opacity("eulaBox"), 0.5);
  auto* text = window->findChild<QTextBrowser*>("textViewContainer");
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_TRUE(text->toPlainText().startsWith("Read me & more"));
  auto* action = window->findChild<QPushButton*>("actionButton");
  EXPECT_EQ(action->text(), "Continue");

  // Licence: the pop-up shows the languages, a choice loads its licence.
  action->click();
  EXPECT_TRUE(visible("languageDropdown"));
  EXPECT_TRUE(visible("backButton"));
  EXPECT_TRUE(visible("saveButton"));
  EXPECT_EQ(opacity("eulaBox"), 1.0);
  auto* dropdown = window->findChild<QComboBox*>("languageDropdown");
  ASSERT_EQ(dropdown->count(), 3);
  EXPECT_EQ(dropdown->itemText(0), "Français");
  // The signal is emitted by hand because QComboBox sends activated() for a user's choice, not
  // when code sets the index.
  emit dropdown->activated(2);
  EXPECT_EQ(wizard->ui().languageDropdown.indexOfSelectedItem(), 2);
  EXPECT_EQ(text->toPlainText(), QString::fromUtf8("English licence \xE2\x80\x94 terms"));

  // The sheet: a window-modal message box on the wizard's window.
  action->click();
  QApplication::processEvents();
  QMessageBox* sheet = nullptr;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible()) sheet = box;
  // Falls back to the window's children in case the sheet is not listed as a visible top-level
  // widget.
  if (!sheet) sheet = window->findChild<QMessageBox*>();
  ASSERT_NE(sheet, nullptr);
  QPushButton* agree = nullptr;
  for (QAbstractButton* b : sheet->buttons())
    if (b->text() == "Agree") agree = qobject_cast<QPushButton*>(b);
  ASSERT_NE(agree, nullptr);
  agree->click();
  QApplication::processEvents();
  // Agreeing is what starts the run, and it must do so exactly once.
  ASSERT_EQ(h.run.started.size(), 1u);

  // Progress.
  EXPECT_TRUE(visible("progressBar"));
  EXPECT_FALSE(visible("actionButton"));
  EXPECT_EQ(opacity("installationBox"), 1.0);
  h.run.delegate->runState(15);
  h.run.delegate->runProgress(40);
  // The bar counts in tenths, so progress 40 appears as 400.
  EXPECT_EQ(window->findChild<QProgressBar*>("progressBar")->value(), 400);

  // Summary: the explanation centred, the main button closes.
  h.run.delegate->runState(26);
  EXPECT_TRUE(visible("summaryView"));
  EXPECT_FALSE(visible("textViewContainer"));
  EXPECT_EQ(opacity("summaryBox"), 1.0);
  EXPECT_EQ(action->text(), "Close");
  auto* explanation = window->findChild<QTextBrowser*>("summaryExplanation");
  EXPECT_TRUE(explanation->toHtml().contains("align=\"center\""));
  EXPECT_TRUE(explanation->toHtml().contains(setup::kDefaultKnowledgeBaseLink));
  auto* icon = window->findChild<QLabel*>("summaryIconButton");
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(visible("summaryIconButton"));
  EXPECT_FALSE(icon->pixmap().isNull());
  // The caution sign is yellow and the success disc green, so an icon with no colour at all is not
  // one of the drawn pictures.
  EXPECT_FALSE(icon->pixmap().toImage().allGray());
  action->click();
  EXPECT_EQ(h.terminations, 1);
  wizard.reset();
  // The backend is declared after the harness and so destroyed before it; detaching keeps the
  // application from holding a dangling pointer.
  h.app.setBackend(nullptr);
  QApplication::processEvents();
}

}  // namespace
