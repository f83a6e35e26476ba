/*
 * Drives a SetupWizard through its window and its run, and checks what the window then shows. A
 * wizard test changes the WizardHarness first, then calls make(), clicks buttons or picks a
 * language, and reads panes, texts and alerts back. The harness keeps what the wizard asked of its
 * surroundings: launches and quits in run, sounds, save requests, alerts and terminations. Run
 * states and progress are sent through h.run.delegate, after startInstall(). The harness is
 * declared before its wizard, so the wizard, which holds a reference to the run, is destroyed
 * first.
 */
#include "installer/setup/SetupWizard.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

#include "installer/common/InstallerState.h"
#include "installer/setup/SetupTestSupport.h"
#include "installer/setup/SetupTexts.h"
#include "platform/core/SystemPath.h"
#include "platform/ui/MenuBarImage.h"
#include "platform/ui/Window.h"

using namespace platform::ui;
using setuptest::WizardHarness;

namespace {

// The expected look of one pane. The six flags stand in the same order as in Seen, and the table
// fills them by position, so a flag moved here silently changes what a row means.
struct PaneRow {
  const char* pane;
  const char* currentStep;
  bool textView, dropdown, summary, action, backAndSave, progress;
  const char* actionTitle;
};

// What the window shows at one moment. A flag is true when the control is visible, the reverse of
// isHidden().
struct Seen {
  std::string currentStep;
  bool textView, dropdown, summary, action, backAndSave, progress;
  std::string actionTitle;
};

// Reads the window into a Seen and checks on the way what must hold in any pane: one step is
// current at alpha 1.0, the others stand at 0.5, and controls shown in pairs agree. The checks are
// EXPECT, since ASSERT needs a function that returns void.
Seen seen(setup::SetupWizard& wizard) {
  auto& ui = wizard.ui();
  Seen s;
  int current = 0;
  for (auto* step : {&ui.introductionBox, &ui.eulaBox, &ui.installationBox, &ui.summaryBox}) {
    EXPECT_EQ(step->box()->alphaValue(), step->isCurrent() ? 1.0 : 0.5);
    if (step->isCurrent()) {
      ++current;
      s.currentStep = step->box()->name();
    }
  }
  EXPECT_EQ(current, 1);
  s.textView = !ui.textView.isHidden();
  s.dropdown = !ui.languageDropdown.isHidden();
  s.summary = !ui.summaryView.isHidden();
  // Summary view and title, back and save, bar and its text each share one flag in PaneRow. These
  // comparisons catch the second control of a pair when it does not follow the first.
  EXPECT_EQ(ui.summaryTitle.isHidden(), ui.summaryView.isHidden());
  s.action = !ui.actionButton.isHidden();
  s.backAndSave = !ui.backButton.isHidden();
  EXPECT_EQ(ui.backButton.isHidden(), ui.saveButton.isHidden());
  s.progress = !ui.progressBar.isHidden();
  EXPECT_EQ(ui.progressBar.isHidden(), ui.progressTextField.isHidden());
  s.actionTitle = ui.actionButton.title();
  return s;
}

// One wizard runs through the rows in order, so a pane must also take back what the one before it
// showed: the summary row expects the bar hidden that the progress row had just shown.
TEST(SetupWizardPanes, EachPaneShowsItsControlsAndMarksItsStep) {
  const PaneRow rows[] = {
      {setup::kIntroductionPane, "introductionBox", true, false, false, true, false, false, "Continue"},
      {setup::kEulaPane, "eulaBox", true, true, false, true, true, false, "Continue"},
      {setup::kProgressPane, "installationBox", true, false, false, false, false, true, "Continue"},
      {setup::kSummaryPane, "summaryBox", false, false, true, true, false, false, "Close"},
  };
  WizardHarness h;
  auto wizard = h.make();
  // Taken before a pane is shown. The read-me and progress rows expect the text view at this
  // height and the licence row at 340, so progress after licence also proves that the height is
  // put back.
  const double customHeight = wizard->ui().customViewFrame.size.height;
  const double eulaHeight = 340;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.pane);
    // A std::string makes the comparisons below go by content; two const char pointers would be
    // compared by address.
    const std::string pane = row.pane;
    if (pane == setup::kIntroductionPane) wizard->showIntroductionPane();
    if (pane == setup::kEulaPane) wizard->showEULAPane();
    if (pane == setup::kProgressPane) wizard->showProgressPane();
    if (pane == setup::kSummaryPane) wizard->showSummaryPane();
    EXPECT_EQ(wizard->currentPane(), pane);
    const Seen s = seen(*wizard);
    EXPECT_EQ(s.currentStep, row.currentStep);
    EXPECT_EQ(s.textView, row.textView);
    EXPECT_EQ(s.dropdown, row.dropdown);
    EXPECT_EQ(s.summary, row.summary);
    EXPECT_EQ(s.action, row.action);
    EXPECT_EQ(s.backAndSave, row.backAndSave);
    EXPECT_EQ(s.progress, row.progress);
    // Checked even where the button is hidden: the progress row expects "Continue" to be left in
    // place, and the summary row turns it into "Close".
    EXPECT_EQ(s.actionTitle, row.actionTitle);
    if (row.textView) {
      EXPECT_EQ(wizard->ui().textView.frame().size.width, 430);
      EXPECT_EQ(wizard->ui().textView.frame().size.height, pane == setup::kEulaPane ? eulaHeight : customHeight);
    }
  }
  // The progress pane empties the text and prepares the bar.
  wizard->showProgressPane();
  EXPECT_EQ(wizard->ui().textView.string(), "");
  EXPECT_EQ(wizard->ui().progressBar.maxValue(), 100.0);
  EXPECT_TRUE(wizard->ui().progressBar.isAnimating());
  // Leaving the progress pane has to stop the animation as well as hide the bar.
  wizard->showSummaryPane();
  EXPECT_FALSE(wizard->ui().progressBar.isAnimating());
}

TEST(SetupWizardPanes, TheMainButtonWalksReadMeLicenceSheetAndProgress) {
  WizardHarness h;
  auto wizard = h.make();
  auto& ui = wizard->ui();
  EXPECT_EQ(wizard->installerState(), 22);
  EXPECT_TRUE(ui.window.isVisible());
  EXPECT_EQ(h.app.activationCount(), 1);
  // The read-me comes through the HTML reader: markup gone, the link a run.
  EXPECT_EQ(ui.textView.string(), "Read me & more\n");
  // The index counts in the text without markup: "Read me " takes 0 to 7, "&" is 8, the space 9,
  // so 10 is the "m" of "more".
  EXPECT_EQ(ui.textView.textStorage().attributeAt(platform::text::kLinkAttribute, 10), "https://example.com/");
  EXPECT_EQ(ui.textView.textContainerInset(), (Size{7.0, 5.0}));

  ui.actionButton.click();
  EXPECT_EQ(wizard->currentPane(), setup::kEulaPane);
  // French is preferred, so it stands first.
  EXPECT_EQ(ui.textView.string(), "Licence fran\xC3\xA7" "aise");
  ui.backButton.click();
  EXPECT_EQ(wizard->currentPane(), setup::kIntroductionPane);
  ui.actionButton.click();

  // The same button acts by pane: from the licence it opens the sheet, and the run is not started
  // until "Agree" is clicked.
  ui.actionButton.click();
  ASSERT_EQ(h.app.pendingAlerts().size(), 1u);
  const auto sheet = h.app.pendingAlerts().front();
  EXPECT_EQ(sheet->window(), &ui.window);
  ASSERT_EQ(sheet->alert().buttons.size(), 3u);
  EXPECT_EQ(sheet->alert().buttons[0].title, "Agree");
  EXPECT_EQ(sheet->alert().buttons[1].title, "Disagree");
  EXPECT_EQ(sheet->alert().buttons[2].title, "Read License");
  EXPECT_EQ(sheet->alert().messageText,
            "To continue installing the software you must agree to the terms of the software license agreement");
  sheet->clickButton("Agree");
  ASSERT_EQ(h.run.started.size(), 1u);
  EXPECT_EQ(h.run.started[0], h.bundle.string());
  EXPECT_EQ(wizard->currentPane(), setup::kProgressPane);
}

TEST(SetupWizardPanes, AgreementSheetButtons) {
  struct Row {
    const char* button;
    size_t launches;
    int terminations;
    const char* pane;
  } rows[] = {
      {"Agree", 1, 0, setup::kProgressPane},
      {"Disagree", 0, 1, setup::kEulaPane},
      {"Read License", 0, 0, setup::kEulaPane},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.button);
    // A fresh harness for each row, because a launch or termination counted for one button would
    // otherwise be added to the next row.
    WizardHarness h;
    auto wizard = h.make();
    wizard->showEULAPane();
    wizard->ui().actionButton.click();
    ASSERT_EQ(h.app.pendingAlerts().size(), 1u);
    h.app.pendingAlerts().front()->clickButton(row.button);
    // "Agree" launches once, "Disagree" ends the application with the licence pane still current,
    // and "Read License" does neither.
    EXPECT_EQ(h.run.started.size(), row.launches);
    EXPECT_EQ(h.terminations, row.terminations);
    EXPECT_EQ(wizard->currentPane(), row.pane);
    // Quitting before any deployer was launched asks the run to do nothing
    // beyond ending; the run knows no service then.
    EXPECT_EQ(h.run.quits, row.terminations);
  }
}

TEST(SetupWizardPanes, WithoutTheLicenceStepTheLaterLabelsMoveUp) {
  WizardHarness h;
  auto wizard = h.make();
  auto& ui = wizard->ui();
  // Copies taken before the step is removed. The installation label must land on the old y of the
  // licence label, and the summary label on the old y of the installation label; read afterwards,
  // the second check would compare with a label that has already moved.
  const Rect eula = ui.eulaBox.frame(), installation = ui.installationBox.frame(),
             summary = ui.summaryBox.frame();
  wizard->showEULAStep(false);
  EXPECT_TRUE(ui.eulaBox.box()->isHidden());
  EXPECT_EQ(ui.installationBox.frame(), (Rect{{installation.origin.x, eula.origin.y}, installation.size}));
  EXPECT_EQ(ui.summaryBox.frame(), (Rect{{summary.origin.x, installation.origin.y}, summary.size}));
  EXPECT_EQ(ui.introductionBox.frame(), makeRect(20, 390, 150, 30));
  // A step built by default reports an empty frame.
  EXPECT_EQ(setup::InstallerStep().frame(), Rect{});
}

TEST(SetupWizardPanes, ALanguageWithoutANameLeavesPopUpAndListAligned) {
  WizardHarness h;
  auto wizard = h.make();
  auto& dropdown = wizard->ui().languageDropdown;
  // "zz" has no name: gone from both; the preferred "fr" stands first.
  EXPECT_EQ(wizard->localizations(), (std::vector<std::string>{"fr", "de", "en"}));
  EXPECT_EQ(dropdown.itemTitles(), (std::vector<std::string>{"Français", "Deutsch", "English"}));
  EXPECT_EQ(dropdown.indexOfSelectedItem(), 0);

  wizard->showEULAPane();
  // The index counts in the pop-up and must mean the same entry in localizations(): 2 is "en" and
  // 1 is "de". Dropping a nameless language from one list only could let the two counts part.
  dropdown.userSelect(2);
  EXPECT_EQ(wizard->ui().textView.string(), "English licence \xE2\x80\x94 terms");
  // A licence that is not UTF-8 is shown decoded as Latin-1.
  dropdown.userSelect(1);
  EXPECT_EQ(wizard->ui().textView.string(), "Lizenz f\xC3\xBCr Sie");
}

TEST(SetupWizardTexts, ProgressValuesReachTheBarClamped) {
  // The value counts only when indeterminate is false. Above 100 the bar turns indeterminate, from
  // 101 to the largest int64; below 0 it stops at 0, down to the smallest.
  struct Row {
    std::int64_t progress;
    bool indeterminate;
    double value;
  } rows[] = {{101, true, 0}, {100, false, 100}, {-1, false, 0}, {55, false, 55},
              {std::numeric_limits<std::int64_t>::max(), true, 0}, {std::numeric_limits<std::int64_t>::min(), false, 0}};
  WizardHarness h;
  auto wizard = h.make();
  wizard->startInstall();
  auto& bar = wizard->ui().progressBar;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.progress);
    // A marker that no row has as its own value: it shows that an indeterminate row leaves the
    // bar's value alone, where a reset to 0 would otherwise go unnoticed.
    bar.setDoubleValue(42);
    // The wizard inherits InstallRunDelegate privately, so the test reaches runProgress through
    // the delegate that the run holds.
    h.run.delegate->runProgress(row.progress);
    EXPECT_EQ(bar.isIndeterminate(), row.indeterminate);
    EXPECT_EQ(bar.doubleValue(), row.indeterminate ? 42 : row.value);
  }
}

TEST(SetupWizardStates, EveryStateShowsItsPaneTitleIconAndSound) {
  for (int state = -1; state <= 29; ++state) {
    SCOPED_TRACE(state);
    WizardHarness h;
    auto wizard = h.make();
    // Puts the progress pane up first. State 22 leads to no pane of its own, so its check below
    // rests on this call.
    wizard->startInstall();
    h.run.delegate->runState(state);
    EXPECT_EQ(wizard->installerState(), state);
    // The sign is checked before the cast: -1 as a 32-bit unsigned would be 4294967295.
    const bool completion = state >= 0 && isCompletionState(static_cast<unsigned>(state));
    const bool failure = isFailureState(state) != 0;
    auto& ui = wizard->ui();
    if (completion) {
      EXPECT_EQ(wizard->currentPane(), setup::kSummaryPane);
      EXPECT_EQ(ui.summaryTitle.stringValue(), setup::titleForState(state));
      ASSERT_TRUE(ui.summaryIconButton.image());
      EXPECT_EQ(ui.summaryIconButton.image()->pixelWidth, failure ? 2 : 1);
      // The sound belongs to success: a failed completion must leave the list empty, a good one
      // must play it exactly once.
      EXPECT_EQ(h.sound->played, failure ? std::vector<std::string>{} : std::vector<std::string>{"InstallComplete"});
      const auto& text = ui.summaryExplanation.textStorage();
      // A match at 0 asks for the beginning, not for equality, so the summary may carry more text
      // after the explanation.
      EXPECT_EQ(text.string().find(setup::explanationForState(state)), 0u);
      // A missing style passes too, through value_or: an empty explanation, as state 6 has in a
      // later test, holds no character at 0 that could carry one.
      EXPECT_EQ(text.attributeAt(platform::text::kParagraphStyleAttribute, 0).value_or("center"), "center");
      EXPECT_FALSE(ui.summaryExplanation.isEditable());
      EXPECT_FALSE(ui.summaryExplanation.drawsBackground());
      bool linked = false;
      for (const auto& run : text.runs())
        if (run.attributes.count(std::string(platform::text::kLinkAttribute))) linked = true;
      EXPECT_EQ(linked, state == 26);
    } else {
      EXPECT_EQ(wizard->currentPane(), setup::kProgressPane);
      EXPECT_TRUE(h.sound->played.empty());
      // The initial state is StateStep::none, so no title is expected for it; the other running
      // states show theirs followed by three dots.
      if (state != 22) {
        EXPECT_EQ(ui.progressTextField.stringValue(), setup::titleForState(state) + "...");
      }
    }
  }
}

// The pictures drawn into the wizard's resources: the summary shows the one
// its state names.
TEST(SetupWizardStates, TheSummaryShowsTheDrawnPictureOfItsState) {
  const FolderImageLibrary drawn(QUARIX_SETUP_RESOURCES);
  const auto success = drawn.imageNamed("Success");
  const auto caution = drawn.imageNamed("AlertCautionIcon");
  // Unless both pictures load, hold something and differ, the comparison in the loop could pass
  // whichever one is shown.
  ASSERT_TRUE(success && caution);
  ASSERT_FALSE(success->empty() || caution->empty());
  EXPECT_NE(*success, *caution);
  // State 0 is the success; the other five must show the caution picture.
  for (int state : {0, 1, 3, 4, 6, 26}) {
    SCOPED_TRACE(state);
    WizardHarness h;
    h.doubles.images->images = {{"Success", *success}, {"AlertCautionIcon", *caution}};
    auto wizard = h.make();
    wizard->startInstall();
    h.run.delegate->runState(state);
    const auto& shown = wizard->ui().summaryIconButton.image();
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, state == 0 ? *success : *caution);
  }
}

// The pop-up's language gives every text of the wizard, from then on.
TEST(SetupWizardTexts, TheLanguagePopUpSwitchesTheTexts) {
  WizardHarness h;
  auto wizard = h.make();
  auto& ui = wizard->ui();
  // French first, without a table: the English ones.
  EXPECT_EQ(ui.backButton.title(), "Back");
  EXPECT_EQ(ui.actionButton.title(), "Continue");
  ui.actionButton.click();
  // The selection below depends on this order: index 1 is "de".
  ASSERT_EQ(wizard->localizations(), (std::vector<std::string>{"fr", "de", "en"}));
  ui.languageDropdown.userSelect(1);
  EXPECT_EQ(ui.actionButton.title(), "Fortfahren");
  EXPECT_EQ(ui.eulaBox.box()->title(), "Lizenz");
  // The fallback goes text by text: German gives "Fortfahren" and "Lizenz", while "Back" and
  // "Summary" stay English in the same window.
  EXPECT_EQ(ui.backButton.title(), "Back");
  EXPECT_EQ(ui.summaryBox.box()->title(), "Summary");
  EXPECT_EQ(ui.textView.string(), "Lizenz f\xC3\xBC" "r Sie");
  wizard->startInstall();
  // A state reported later must use the chosen language as well, with the dots added to the
  // translated title.
  h.run.delegate->runState(15);
  EXPECT_EQ(ui.progressTextField.stringValue(), "Installieren...");
  h.run.delegate->runState(0);
  // The literal is split because a hex escape takes in the hex digits that follow it: written in
  // one piece, it would swallow the "e" of "en".
  EXPECT_EQ(ui.actionButton.title(), "Schlie\xC3\x9F" "en");
  EXPECT_EQ(ui.summaryTitle.stringValue(), "The installation was successful.");
}

TEST(SetupWizardStates, ACompletedSummaryStaysWhenAFailureFollows) {
  WizardHarness h;
  auto wizard = h.make();
  wizard->startInstall();
  h.run.delegate->runState(15);
  h.run.delegate->runState(0);
  EXPECT_EQ(wizard->ui().summaryTitle.stringValue(), "The installation was successful.");
  // The summary is current and 0 is a completion state, for which stepForState answers
  // keepSummary. State, title and sound count must therefore stay as they were.
  h.run.delegate->runState(1);
  EXPECT_EQ(wizard->installerState(), 0);
  EXPECT_EQ(wizard->ui().summaryTitle.stringValue(), "The installation was successful.");
  EXPECT_EQ(h.sound->played.size(), 1u);
  wizard->ui().actionButton.click();
  EXPECT_EQ(h.terminations, 1);
  EXPECT_EQ(h.run.quits, 1);
}

TEST(SetupWizardStates, ADamagedSignatureOrAFailedLaunchEndsAtOnce) {
  {
    WizardHarness h;
    // A refused signature stops startInstall before the run: nothing is launched, and the summary
    // shows state 6 without an explanation.
    h.signatureValid = false;
    auto wizard = h.make();
    wizard->startInstall();
    EXPECT_TRUE(h.run.started.empty());
    EXPECT_EQ(wizard->installerState(), 6);
    EXPECT_EQ(wizard->currentPane(), setup::kSummaryPane);
    EXPECT_EQ(wizard->ui().summaryExplanation.string(), "");
  }
  {
    WizardHarness h;
    // Here the signature passes and the launch itself fails, which gives state 1.
    h.run.startSucceeds = false;
    auto wizard = h.make();
    wizard->startInstall();
    EXPECT_EQ(wizard->installerState(), 1);
    EXPECT_EQ(wizard->currentPane(), setup::kSummaryPane);
  }
}

TEST(SetupWizardLicence, SavingAddsTheExtensionOnlyWhenMissingAndTellsAFailure) {
  WizardHarness h;
  auto wizard = h.make();
  wizard->showEULAPane();
  const auto out = h.dir.path() / "saved";
  std::filesystem::create_directories(out);
  struct Row {
    std::string chosen;
    std::string written;
  } rows[] = {{(out / "licence").string(), (out / "licence.txt").string()},
              {(out / "licence2.txt").string(), (out / "licence2.txt").string()}};
  for (const auto& row : rows) {
    wizard->ui().saveButton.click();
    ASSERT_FALSE(h.savePanel->opened.empty());
    EXPECT_EQ(h.savePanel->opened.back().window, &wizard->ui().window);
    // The click only opens the panel; the file is written once the answer arrives.
    h.savePanel->answer(row.chosen);
    std::ifstream in(row.written, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Licence fran\xC3\xA7" "aise");
  }
  EXPECT_FALSE(std::filesystem::exists(out / "licence2.txt.txt"));
  EXPECT_TRUE(h.app.pendingAlerts().empty());
  // Cancelled: nothing written, nothing said.
  wizard->ui().saveButton.click();
  h.savePanel->answer(std::nullopt);
  EXPECT_TRUE(h.app.pendingAlerts().empty());
  // A folder that does not exist: an alert on the window.
  wizard->ui().saveButton.click();
  // Nothing has created the "missing" folder, so the file cannot be opened for writing.
  h.savePanel->answer((out / "missing" / "licence").string());
  ASSERT_EQ(h.app.pendingAlerts().size(), 1u);
  EXPECT_EQ(h.app.pendingAlerts().front()->window(), &wizard->ui().window);
  EXPECT_EQ(h.app.pendingAlerts().front()->alert().messageText, "The license could not be saved.");
}

TEST(SetupWizardRelocation, ARelocatedBundleWorksWithTheFoundCopy) {
  WizardHarness h;
  const std::string relocated = "/private/var/folders/xy/T/AppTranslocation/QuarixSetup.app";
  std::vector<std::string> asked;
  // Records the path it is asked about and answers with the harness's own bundle as the found
  // copy.
  h.relocate = [&](const std::string& path) -> std::optional<std::string> {
    asked.push_back(path);
    return h.bundle.string();
  };
  auto wizard = h.make(relocated);
  // One question, with the path the application runs from. After it, both mainBundle() and the
  // launch must use the copy.
  EXPECT_EQ(asked, std::vector<std::string>{relocated});
  EXPECT_EQ(wizard->mainBundle().path(), h.bundle.string());
  wizard->startInstall();
  ASSERT_EQ(h.run.started.size(), 1u);
  EXPECT_EQ(h.run.started[0], h.bundle.string());

  // Not relocated: no search.
  WizardHarness other;
  bool searched = false;
  other.relocate = [&](const std::string&) -> std::optional<std::string> {
    searched = true;
    return std::nullopt;
  };
  auto plain = other.make();
  EXPECT_FALSE(searched);
}

TEST(SetupWizardRelocation, TheRandomisedLocationIsKnownBelowASandbox) {
  testkit::SandboxRoot root;
  EXPECT_TRUE(setup::isRelocatedLocation(platform::systemPath("/private/var/folders/ab/T/QuarixSetup.app")));
  EXPECT_TRUE(setup::isRelocatedLocation(platform::systemPath("/var/folders/ab/QuarixSetup.app")));
  EXPECT_FALSE(setup::isRelocatedLocation(platform::systemPath("/Users/me/QuarixSetup.app")));
  // Only the text matches here: the root's name with "-other" behind it is a sibling folder, so a
  // plain prefix comparison would wrongly accept it.
  EXPECT_FALSE(setup::isRelocatedLocation(root.path().string() + "-other/private/var/folders/x.app"));
}

}  // namespace
