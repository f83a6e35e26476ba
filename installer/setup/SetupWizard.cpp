/*
 * Leads the user through introduction, licence, progress and summary in one window, with each pane
 * function setting up the controls they share. Continue opens the licence, agreeing to it calls
 * startInstall, and the run then reports back through runProgress and setInstallerState.
 * currentPane_ and installerState_ decide which texts are shown, so both are set before anything
 * is painted. strings_ and the resources follow mainBundle_, which may be replaced while the
 * introduction is shown.
 */
#include "installer/setup/SetupWizard.h"

#include <span>

#include "installer/common/InstallerLog.h"
#include "installer/common/InstallerState.h"
#include "installer/relocation/QMERelocatedInstallerSearch.h"
#include "installer/setup/SetupTexts.h"
#include "installer/setup/WizardStates.h"
#include "platform/codec/Utf8.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"

namespace setup {

namespace {

using platform::ui::Alert;

constexpr const char kEulaName[] = "EULA";
constexpr const char kEulaType[] = "txt";
constexpr const char kReadMeName[] = "ReadMe";
constexpr const char kReadMeType[] = "html";

// The first letter in upper case, as a language's own name starts a menu item.
std::string capitalized(std::string name) {
  if (name.empty()) return name;
  const unsigned char first = static_cast<unsigned char>(name[0]);
  // Works on bytes, independent of the process locale. An é, bytes C3 A9, becomes C3 89, while
  // letters outside these two ranges stay as they are. The ÿ, C3 BF, is left out because its
  // capital is not 0x20 lower.
  if (first >= 'a' && first <= 'z') {
    name[0] = static_cast<char>(first - 'a' + 'A');
  } else if (name.size() > 1 && first == 0xC3) {
    // Latin-1 letters U+00E0 to U+00FE (but U+00F7) have their capital 0x20 lower.
    const unsigned char second = static_cast<unsigned char>(name[1]);
    if (second >= 0xA0 && second <= 0xBE && second != 0xB7) name[1] = static_cast<char>(second - 0x20);
  }
  return name;
}

}  // namespace

// With a root of /tmp/box, the path /tmp/box/private/x is judged as /private/x. The slash added
// for the comparison keeps a neighbour such as /tmp/boxes from matching.
bool isRelocatedLocation(const std::string& bundlePath) {
  // Below a sandbox the system's folders lie under its root.
  std::string path = bundlePath;
  const std::string root = platform::systemRoot().string();
  if (!root.empty() && root != "/" && path.starts_with(root + "/")) path.erase(0, root.size());
  return QMERelocatedInstallerSearch::isRelocated(path);
}

// The order of these steps matters. The languages must be known before showEULAStep fills the
// pop-up, and the pop-up must be filled before a selection is read from it.
SetupWizard::SetupWizard(SetupEnvironment environment)
    : env_(std::move(environment)),
      ui_(std::make_unique<SetupWindow>(env_.application)),
      mainBundle_(env_.bundlePath) {
  setInstallerState(kInitialState);
  ui_->window.setWillCloseHandler([this] { quit(); });
  env_.application.activateIgnoringOtherApps(true);
  ui_->window.makeKeyAndOrderFront();
  localizations_ = mainBundle_.localizations(env_.preferredLanguages);
  displayEULA_ = true;
  // Read before the introduction pane stretches the text view from 340 to 380, since the licence
  // pane needs the original height back.
  eulaTextViewHeight_ = ui_->textView.frame().size.height;
  ui_->languageDropdown.setAction([this] { selectLanguage(); });
  ui_->backButton.setAction([this] { goBack(); });
  ui_->saveButton.setAction([this] { saveLicense(); });
  showEULAStep(displayEULA_);
  showIntroductionPane();
  useLocalization(selectedLocalization());
}

// The handler captures this, so it is removed before the members go and a late close cannot reach
// a wizard being destroyed.
SetupWizard::~SetupWizard() { ui_->window.setWillCloseHandler(nullptr); }

// Showing the step fills the language pop-up. Hiding it moves the later steps up, working from
// their current places, so that must happen only once.
void SetupWizard::showEULAStep(bool show) {
  if (show) {
    std::vector<std::string> kept;
    std::vector<std::string> titles;
    for (const auto& identifier : localizations_) {
      // Without a source of names both lists end up empty, no language is selected and the texts
      // stay English.
      auto name = env_.localeNames ? env_.localeNames->displayName(identifier) : std::nullopt;
      // Item i of the pop-up stands for entry i: a language without a name
      // leaves both.
      if (!name || name->empty()) continue;
      kept.push_back(identifier);
      titles.push_back(capitalized(std::move(*name)));
    }
    localizations_ = std::move(kept);
    ui_->languageDropdown.removeAllItems();
    ui_->languageDropdown.addItems(std::move(titles));
    ui_->languageDropdown.selectItem(0);
    return;
  }
  // The frames are read before any box moves. Installation goes from 310 to 350 and the summary
  // from 270 to 310; reading later would put the summary on top of the installation step.
  const auto eula = ui_->eulaBox.frame();
  const auto installation = ui_->installationBox.frame();
  const auto summary = ui_->summaryBox.frame();
  ui_->eulaBox.setHidden(true);
  ui_->installationBox.setFrame({{installation.origin.x, eula.origin.y}, installation.size});
  ui_->summaryBox.setFrame({{summary.origin.x, installation.origin.y}, summary.size});
}

// Steps are compared by address, so the argument must be one of the window's own four.
void SetupWizard::markCurrent(InstallerStep& current) {
  for (InstallerStep* step : {&ui_->introductionBox, &ui_->eulaBox, &ui_->installationBox, &ui_->summaryBox})
    step->setCurrent(step == &current);
}

void SetupWizard::setTextViewHeight(double height) {
  // The view keeps its width and its top edge.
  const auto frame = ui_->textView.frame();
  // The origin is the lower edge, so it follows from the top: 440 less 340 gives 100, and 440 less
  // 380 gives 60.
  const double top = ui_->customViewFrame.maxY();
  ui_->textView.setFrame({{frame.origin.x, top - height}, {frame.size.width, height}});
}

void SetupWizard::setSummaryVisible(bool visible) {
  ui_->summaryView.setHidden(!visible);
  ui_->summaryIconButton.setHidden(!visible);
  ui_->summaryTitle.setHidden(!visible);
  ui_->summaryExplanation.setHidden(!visible);
}

void SetupWizard::showIntroductionPane() {
  // Set first because showActionTitle chooses its text by the pane.
  currentPane_ = kIntroductionPane;
  markCurrent(ui_->introductionBox);
  ui_->textView.setHidden(false);
  // The pop-up is hidden on this pane, so the text may take the whole content area.
  setTextViewHeight(ui_->customViewFrame.size.height);
  loadTextViewContainerFrom(kReadMeName, kReadMeType, std::nullopt);
  ui_->languageDropdown.setHidden(true);
  setSummaryVisible(false);
  ui_->actionButton.setHidden(false);
  showActionTitle();
  if (displayEULA_)
    ui_->actionButton.setAction([this] { showEULAPane(); });
  else
    ui_->actionButton.setAction([this] { startInstall(); });
  ui_->backButton.setHidden(true);
  ui_->saveButton.setHidden(true);
  ui_->progressBar.setHidden(true);
  ui_->progressTextField.setHidden(true);

  // The system may run a downloaded application from a randomised read-only
  // copy; the deployer and the resources of the user's own copy are used then.
  const std::string& path = mainBundle_.path();
  if (env_.relocate && isRelocatedLocation(path)) {
    if (auto found = env_.relocate(path)) {
      // path may refer into mainBundle_, so nothing after this assignment may use it as the old
      // location.
      mainBundle_ = WorkingBundle(*found);
      // The texts were read from the previous bundle and are loaded again from the new one.
      useLocalization(selectedLocalization());
    }
  }
}

// The text view gives up its lower part to the language pop-up. Continue does not install from
// here but asks for agreement first.
void SetupWizard::showEULAPane() {
  currentPane_ = kEulaPane;
  markCurrent(ui_->eulaBox);
  ui_->textView.setHidden(false);
  setTextViewHeight(eulaTextViewHeight_);
  loadTextViewContainerFrom(kEulaName, kEulaType, selectedLocalization());
  ui_->languageDropdown.setHidden(false);
  setSummaryVisible(false);
  ui_->actionButton.setHidden(false);
  showActionTitle();
  ui_->actionButton.setAction([this] { showLicenseAgreementAlert(); });
  ui_->backButton.setHidden(false);
  ui_->saveButton.setHidden(false);
  ui_->progressBar.setHidden(true);
  ui_->progressTextField.setHidden(true);
}

void SetupWizard::showProgressPane() {
  currentPane_ = kProgressPane;
  markCurrent(ui_->installationBox);
  ui_->textView.setHidden(false);
  setTextViewHeight(ui_->customViewFrame.size.height);
  // Clears the read-me or licence left from the pane before, as the view stays visible behind the
  // bar.
  ui_->textView.setTextStorage({});
  ui_->languageDropdown.setHidden(true);
  setSummaryVisible(false);
  ui_->actionButton.setHidden(true);
  ui_->backButton.setHidden(true);
  ui_->saveButton.setHidden(true);
  ui_->progressBar.setHidden(false);
  ui_->progressTextField.setHidden(false);
  // The same range progressDisplay clamps its values to.
  ui_->progressBar.setMinValue(0.0);
  ui_->progressBar.setMaxValue(100.0);
  ui_->progressBar.startAnimation();
}

// Reads installerState_ for the icon, the texts and the sound, so the final state must be stored
// before this is called.
void SetupWizard::showSummaryPane() {
  currentPane_ = kSummaryPane;
  markCurrent(ui_->summaryBox);
  ui_->textView.setHidden(true);
  ui_->languageDropdown.setHidden(true);
  setSummaryVisible(true);
  ui_->actionButton.setHidden(false);
  showActionTitle();
  ui_->actionButton.setAction([this] { quit(); });
  ui_->backButton.setHidden(true);
  ui_->saveButton.setHidden(true);
  ui_->progressBar.setHidden(true);
  ui_->progressTextField.setHidden(true);
  ui_->progressBar.stopAnimation();

  const bool failed = isFailureState(installerState_) != 0;
  ui_->summaryIconButton.setImage(env_.application.images().imageNamed(failed ? "AlertCautionIcon" : "Success"));
  // Kept apart from the pane so that applyTexts can repaint the texts without playing the sound
  // again.
  showSummaryTexts();
  ui_->summaryExplanation.setEditable(false);
  ui_->summaryExplanation.setDrawsBackground(false);
  if (!failed && env_.sound) env_.sound->play("InstallComplete");
}

void SetupWizard::showSummaryTexts() {
  ui_->summaryTitle.setStringValue(titleForState(installerState_, strings_));
  auto explanation = summaryExplanation(installerState_, strings_);
  // Added after the whole text is joined, so the centring also covers a link at its end.
  explanation.addAttribute(platform::text::kParagraphStyleAttribute, "center", {0, explanation.length()});
  ui_->summaryExplanation.setTextStorage(std::move(explanation));
}

void SetupWizard::showActionTitle() {
  ui_->actionButton.setTitle(strings_(currentPane_ == kSummaryPane ? "Close" : "Continue"));
}

void SetupWizard::showProgressText() {
  ui_->progressTextField.setStringValue(titleForState(installerState_, strings_) + "...");
}

// No localization means English. The new tables must be in place before applyTexts, which repaints
// from strings_, and a change of mainBundle_ needs another call.
void SetupWizard::useLocalization(const std::optional<std::string>& localization) {
  strings_ = SetupStrings(mainBundle_.resourcesPath(), localization);
  applyTexts();
}

void SetupWizard::applyTexts() {
  ui_->window.setTitle(strings_("Install Quarix Anti-Virus"));
  ui_->introductionBox.box()->setTitle(strings_("Introduction"));
  ui_->eulaBox.box()->setTitle(strings_("License"));
  ui_->installationBox.box()->setTitle(strings_("Installation"));
  ui_->summaryBox.box()->setTitle(strings_("Summary"));
  ui_->backButton.setTitle(strings_("Go Back"));
  ui_->saveButton.setTitle(strings_("Save..."));
  showActionTitle();
  // The state's text is repainted where it is shown: in the summary, or beside the bar once a
  // state other than the initial one has arrived.
  if (currentPane_ == kSummaryPane)
    showSummaryTexts();
  else if (installerState_ != kInitialState)
    showProgressText();
}

// Relies on item i of the pop-up matching entry i of localizations_. No selection, or an index
// past the end, gives no language.
std::optional<std::string> SetupWizard::selectedLocalization() const {
  const int index = ui_->languageDropdown.indexOfSelectedItem();
  if (index < 0 || static_cast<size_t>(index) >= localizations_.size()) return std::nullopt;
  return localizations_[static_cast<size_t>(index)];
}

// The pop-up is visible only on the licence pane, so the text view can take the licence without
// checking the pane.
void SetupWizard::selectLanguage() {
  loadTextViewContainerFrom(kEulaName, kEulaType, selectedLocalization());
  useLocalization(selectedLocalization());
}

void SetupWizard::loadTextViewContainerFrom(const std::string& name, const std::string& type,
                                            const std::optional<std::string>& localization) {
  // Filled by the call below for the log. The namespace is written out there because this method
  // hides the free function of the same name. Only an unreadable text is logged.
  std::string path;
  if (setup::loadTextViewContainerFrom(ui_->textView, mainBundle_, name, type, localization, &path) ==
      TextLoad::unreadable)
    QUARIX_INSTALLER_LOG("install error",
                         "Unable to load text view text of type \"%s\" and localization \"%s\" from path: %s",
                         type.c_str(), localization.value_or("(null)").c_str(), path.c_str());
}

void SetupWizard::saveLicense() {
  if (!env_.savePanel) return;
  env_.savePanel->beginSheet(ui_->window, kEulaName, [this](std::optional<std::string> chosen) {
    if (!chosen) return;
    // A chosen name of EULA becomes EULA.txt. The comparison respects case, so EULA.TXT becomes
    // EULA.TXT.txt.
    std::string target = *chosen;
    // The extension only when the name lacks it.
    if (!target.ends_with(std::string(".") + kEulaType)) target += std::string(".") + kEulaType;
    // Taken when the user answers the sheet, so the file holds the text the view shows at that
    // moment.
    const std::string& text = ui_->textView.string();
    std::error_code error;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    if (platform::plist::writeAtomically(target, std::span<const std::uint8_t>(bytes, text.size()), 0644, &error))
      return;
    QUARIX_INSTALLER_LOG("install error", "Unable to save the license to %s: %s", target.c_str(),
                         error.message().c_str());
    env_.application.beginSheet(
        ui_->window,
        Alert::withButtons(strings_("The license could not be saved."),
                           error.message(),
                           {strings_("OK")}),
        [](int) {});
  });
}

// The answer is matched by button position: the first code is Agree, the next Disagree. Reordering
// the titles would therefore change what each button does.
void SetupWizard::showLicenseAgreementAlert() {
  Alert alert = Alert::withButtons(
      strings_(
          "To continue installing the software you must agree to the terms of the software license agreement"),
      strings_("Click Agree to continue or click Disagree to cancel the installation and quit the Installer."),
      {strings_("Agree"), strings_("Disagree"), strings_("Read License")});
  alert.style = platform::ui::AlertStyle::Warning;
  env_.application.beginSheet(ui_->window, std::move(alert), [this](int code) {
    if (code == platform::ui::kAlertFirstButtonReturn)
      startInstall();
    else if (code == platform::ui::kAlertFirstButtonReturn + 1)
      quit();
    // Read License: the licence pane stays.
  });
}

void SetupWizard::startInstall() {
  if (started_) return;
  // Checks the path that is then handed to the run, after any relocation. A failure here ends in
  // state 6 before started_ is set, so it does not count as a launch.
  if (env_.signatureValid && !env_.signatureValid(mainBundle_.path())) {
    QUARIX_INSTALLER_LOG("install error", "The Installer.app has been damaged. Installation Failed.");
    setInstallerState(6);
    return;
  }
  // Set before the launch, so a second call does nothing even while start is still working. It
  // stays set when start fails.
  started_ = true;
  // The run logs how the launch went.
  if (!env_.run.start(mainBundle_.path(), *this)) {
    setInstallerState(1);
    return;
  }
  // The run has this wizard as its delegate during start, so a final state may already have opened
  // the summary. The progress pane must not replace it.
  if (currentPane_ != kSummaryPane) showProgressPane();
}

void SetupWizard::runProgress(std::int64_t progress) {
  // Moves only the bar; the text with it changes with the state.
  showProgress(ui_->progressBar, progress, "Installer progress");
}

// Every state change comes through here, and stepForState decides what it does to the window.
// keepSummary drops the new state altogether, while none stores it without repainting.
void SetupWizard::setInstallerState(int state) {
  const StateStep step = stepForState(currentPane_ == kSummaryPane, installerState_, state);
  if (step == StateStep::keepSummary) return;
  // Stored before any pane is shown, because the panes and texts read it.
  installerState_ = state;
  if (step == StateStep::showSummary) {
    showSummaryPane();
    return;
  }
  if (step == StateStep::none) return;
  // A further state on the progress pane changes only the text, so the pane is not set up again
  // and the animation is not restarted.
  if (currentPane_ != kProgressPane) showProgressPane();
  showProgressText();
}

// Closing the window, Disagree and the summary's Close all end here. The flag is set before the
// calls, so a close caused by terminating does not repeat them. The run is told to quit before the
// application ends.
void SetupWizard::quit() {
  if (quitting_) return;
  quitting_ = true;
  env_.run.quit();
  if (env_.terminate) env_.terminate();
}

}  // namespace setup
