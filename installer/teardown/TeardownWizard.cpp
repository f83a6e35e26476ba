/*
 * Takes the user from the introduction, through a password pane when tamper protection is on, to
 * the removal and its summary. The introduction's button leads to the password pane or straight to
 * startRemoval, which chooses the bundle whose deployer runs and hands the command to the run. The
 * run reports back through runState and runProgress. Run states and failures found here both pass
 * through setInstallerState, which decides the pane to show.
 */
#include "installer/teardown/TeardownWizard.h"

#include "installer/common/InstallerLog.h"
#include "installer/common/InstallerState.h"
#include "installer/common/QMETamperProtection.h"
#include "installer/setup/SetupTexts.h"
#include "installer/setup/WizardStates.h"
#include "installer/setup/WorkingBundle.h"
#include "installer/teardown/TeardownReceipt.h"
#include "installer/teardown/TeardownTexts.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "platform/settings/InstallSettings.h"
#include "platform/text/Localization.h"

namespace teardown {

namespace {

using platform::text::localizedString;

constexpr const char kIntroductionName[] = "Introduction";
constexpr const char kIntroductionType[] = "html";
// Both texts go into the user information of each tamper event, where observers can read them.
constexpr const char kTamperTarget[] = "QAV Uninstall";
constexpr const char kTamperTargetType[] = "uninstall";

}  // namespace

TeardownWizard::TeardownWizard(TeardownEnvironment environment)
    : env_(std::move(environment)), ui_(std::make_unique<TeardownWindow>(env_.application)) {
  // Comes before showIntroductionPane, so that the introduction replaces a pane this state may
  // open.
  setInstallerState(installer::kInitialState);
  // Filled in once here, so postTamperEvent can call it without a test; `terminate` and
  // `signatureValid` may stay empty and are tested where they are used.
  if (!env_.postTamperEvent)
    env_.postTamperEvent = [](const platform::Value& userInfo) {
      platform::DistributedNotificationCenter::shared().post(kTamperProtectionEvent, {}, userInfo);
    };
  ui_->window.setWillCloseHandler([this] { quit(); });
  ui_->backButton.setAction([this] { goBack(); });
  // Return in the field runs the same check as the button on the password pane.
  ui_->tamperProtectionPassword.setAction([this] { checkTamperPassword(); });
  env_.application.activateIgnoringOtherApps(true);
  ui_->window.makeKeyAndOrderFront();
  showIntroductionPane();
}

// The handler captures this wizard, so it is removed before the window goes; a close during
// destruction would otherwise call quit() on a wizard half gone.
TeardownWizard::~TeardownWizard() { ui_->window.setWillCloseHandler(nullptr); }

// Compares addresses, so `current` must be one of the window's own three steps; with a copy, none
// would be marked.
void TeardownWizard::markCurrent(setup::InstallerStep& current) {
  for (setup::InstallerStep* step : {&ui_->introductionBox, &ui_->installationBox, &ui_->summaryBox})
    step->setCurrent(step == &current);
}

void TeardownWizard::setTextViewShown(bool shown) {
  ui_->textView.setHidden(!shown);
  if (!shown) return;
  // Its width kept, the custom view's height from its top.
  const auto frame = ui_->textView.frame();
  const auto& custom = ui_->customViewFrame;
  ui_->textView.setFrame({{frame.origin.x, custom.origin.y}, {frame.size.width, custom.size.height}});
}

// The icon and texts were added to the window, not to the summary view, so hiding that view alone
// would leave them on screen.
void TeardownWizard::setSummaryVisible(bool visible) {
  ui_->summaryView.setHidden(!visible);
  ui_->summaryIconButton.setHidden(!visible);
  ui_->summaryTitle.setHidden(!visible);
  ui_->summaryExplanation.setHidden(!visible);
}

void TeardownWizard::setTamperViewVisible(bool visible) {
  ui_->tamperProtectionView.setHidden(!visible);
  ui_->tamperProtectionPrompt.setHidden(!visible);
  ui_->tamperProtectionPassword.setHidden(!visible);
}

// Reads the preferences each time the pane is shown and picks the button's action from them.
void TeardownWizard::showIntroductionPane() {
  if (auto settings = installer::readTamperSettings()) {
    tamperEnabled_ = settings->enabled;
    tamperProtectionHash_ = settings->hash;
  } else {
    tamperProtectionHash_.reset();
  }
  currentPane_ = kIntroductionPane;
  markCurrent(ui_->introductionBox);
  setTextViewShown(true);
  std::string path;
  // A text that cannot be read is logged with the path tried, and the pane still appears, so the
  // removal does not depend on it.
  if (setup::loadTextViewContainerFrom(ui_->textView, setup::WorkingBundle(env_.bundlePath), kIntroductionName,
                                       kIntroductionType, std::nullopt, &path) == setup::TextLoad::unreadable)
    QUARIX_INSTALLER_LOG("install debug", "Attributed string %s is nil", path.c_str());
  setTamperViewVisible(false);
  setSummaryVisible(false);
  ui_->actionButton.setHidden(false);
  ui_->actionButton.setTitle(localizedString("Continue"));
  if (tamperEnabled_)
    ui_->actionButton.setAction([this] { tamperProtectionActive(); });
  else
    ui_->actionButton.setAction([this] { startRemoval(); });
  ui_->backButton.setHidden(true);
  ui_->progressBar.setHidden(true);
  ui_->progressTextField.setHidden(true);
}

void TeardownWizard::showTamperProtectionPane() {
  currentPane_ = kTamperProtectionPane;
  markCurrent(ui_->installationBox);
  setTextViewShown(false);
  setTamperViewVisible(true);
  setSummaryVisible(false);
  ui_->actionButton.setHidden(false);
  // The title is not set here: coming from the introduction, the button still says "Continue" and
  // just its action changes.
  ui_->actionButton.setAction([this] { checkTamperPassword(); });
  ui_->backButton.setHidden(true);
  // Asked for last, when the field is no longer hidden.
  ui_->tamperProtectionPassword.becomeFirstResponder();
}

void TeardownWizard::showProgressPane() {
  currentPane_ = kProgressPane;
  markCurrent(ui_->installationBox);
  setTextViewShown(true);
  // Clears the introduction, since the text view stays visible behind the progress controls.
  ui_->textView.setTextStorage({});
  setTamperViewVisible(false);
  setSummaryVisible(false);
  ui_->actionButton.setHidden(true);
  ui_->backButton.setHidden(true);
  ui_->progressBar.setHidden(false);
  ui_->progressTextField.setHidden(false);
  ui_->progressBar.setMinValue(0.0);
  ui_->progressBar.setMaxValue(100.0);
  ui_->progressBar.startAnimation();
}

// Reads installerState_, so the state must be stored before this is called. State 0 gives "The
// removal was successful." and no explanation; state 1 gives "The removal failed." with one.
void TeardownWizard::showSummaryPane() {
  currentPane_ = kSummaryPane;
  markCurrent(ui_->summaryBox);
  setTextViewShown(false);
  setTamperViewVisible(false);
  setSummaryVisible(true);
  ui_->actionButton.setHidden(false);
  ui_->actionButton.setTitle(localizedString("Close"));
  ui_->actionButton.setAction([this] { quit(); });
  ui_->backButton.setHidden(true);
  ui_->progressBar.setHidden(true);
  ui_->progressTextField.setHidden(true);
  ui_->progressBar.stopAnimation();

  const bool failed = isFailureState(installerState_) != 0;
  ui_->summaryIconButton.setImage(env_.application.images().imageNamed(failed ? "AlertCautionIcon" : "Success"));
  ui_->summaryTitle.setStringValue(titleForState(installerState_));
  ui_->summaryExplanation.setTextStorage(platform::text::AttributedText(explanationForState(installerState_)));
  ui_->summaryExplanation.setEditable(false);
  ui_->summaryExplanation.setDrawsBackground(false);
}

// The identifiers are looked up at each post, so a changed install setting counts from the next
// event on. The subtype is "1" for an accepted password and "2" for a refused one.
void TeardownWizard::postTamperEvent(bool accepted) {
  const std::string id =
      accepted ? platform::installSetting("installer", "TamperAcceptedEventID", kDefaultTamperAcceptedEventId)
               : platform::installSetting("installer", "TamperRefusedEventID", kDefaultTamperRefusedEventId);
  env_.postTamperEvent(platform::Value(platform::Dictionary{{"ID", platform::Value(id)},
                                                            {"subType", platform::Value(accepted ? "1" : "2")},
                                                            {"tamperTarget", platform::Value(kTamperTarget)},
                                                            {"tamperTargetType", platform::Value(kTamperTargetType)}}));
}

void TeardownWizard::checkTamperPassword() {
  // The field keeps its action on every pane; this stops a late Return from counting as an attempt
  // or starting anything.
  if (currentPane_ != kTamperProtectionPane) return;
  // Taking the text empties the field.
  platform::SecretText password = ui_->tamperProtectionPassword.takeText();
  const installer::TamperSettings stored{true, tamperProtectionHash_};
  // The gate is asked as for enabled protection. With BlankPassword::digest an empty password is
  // compared by its digest like another, so it passes when the digest of "" is stored.
  if (installer::tamperGate(stored, password.view(), installer::BlankPassword::digest)) {
    QUARIX_INSTALLER_LOG("install info", "successfully used tamper protection password for product removal");
    postTamperEvent(true);
    // Has to be kept before startRemoval, which passes it on to the deployer.
    tamperPassword_ = std::move(password);
    startRemoval();
    return;
  }
  ++unlockAttempts_;
  // With 3 allowed, the first and second refusals leave the pane open for another try; the third
  // posts the event and ends in the failure summary.
  if (unlockAttempts_ < kUnlockAttemptsAllowed) return;
  QUARIX_INSTALLER_LOG("install warning", "unsuccessful attempt to uninstall with tamper protection password");
  postTamperEvent(false);
  setInstallerState(installer::kFailedState);
}

void TeardownWizard::startRemoval() {
  if (started_) return;
  // Our own bundle is checked first, because it may have to supply the deployer below.
  if (env_.signatureValid && !env_.signatureValid(env_.bundlePath)) {
    QUARIX_INSTALLER_LOG("install error", "The removal tool has been damaged. Removal Failed.");
    setInstallerState(installer::kDamagedInstallerState);
    return;
  }
  // A receipt whose seal does not hold is passed over for our own deployer,
  // which removes by the install record or its own manifests.
  auto receipt = receiptPath();
  bool forced = false;
  if (!receipt || (env_.signatureValid && !env_.signatureValid(*receipt))) {
    receipt = env_.bundlePath;
    forced = true;
  }
  const setup::WorkingBundle target(*receipt);
  if (!target.hasDeployer()) {
    QUARIX_INSTALLER_LOG("install error", "No package deployer in %s; nothing was started", receipt->c_str());
    setInstallerState(installer::kFailedState);
    return;
  }
  // Set before the launch, so a callback from start() cannot launch a second time. It stays set if
  // the launch fails.
  started_ = true;
  // A usable receipt gives "--remove --ui"; the fallback to our own bundle gives "--force_remove
  // --ui".
  std::vector<std::string> arguments{forced ? "--force_remove" : "--remove", "--ui"};
  std::optional<platform::SecretText> standardInput;
  if (tamperEnabled_) {
    // On standard input, never on the command line.
    arguments.insert(arguments.end(), {"--tamper_password", "-"});
    // The deployer gets one line; with no password kept, that line is empty.
    standardInput.emplace(tamperPassword_ ? tamperPassword_->view() : std::string_view());
    standardInput->append("\n");
  }
  // The wizard needs the password no longer; this must follow the view() above, which reads it.
  tamperPassword_.reset();
  env_.run.setCommand(std::move(arguments), std::move(standardInput));
  // The run logs how the launch went.
  if (!env_.run.start(*receipt, *this)) {
    setInstallerState(installer::kFailedState);
    return;
  }
  // start() may already have reported a final state, and the summary it opened must stay.
  if (currentPane_ != kSummaryPane) showProgressPane();
}

void TeardownWizard::runProgress(std::int64_t progress) {
  setup::showProgress(ui_->progressBar, progress, "progress");
}

void TeardownWizard::setInstallerState(int state) {
  // Takes the old state and the pane as they are before the change, so it must run before
  // installerState_ is assigned. A summary that is to be kept returns without storing the new
  // state, so its texts and the state still agree.
  const setup::StateStep step = setup::stepForState(currentPane_ == kSummaryPane, installerState_, state);
  if (step == setup::StateStep::keepSummary) return;
  installerState_ = state;
  if (step == setup::StateStep::showSummary) {
    showSummaryPane();
    return;
  }
  if (step == setup::StateStep::none) return;
  if (currentPane_ != kProgressPane) showProgressPane();
  // State 20, for example, reads "Removing..." here.
  ui_->progressTextField.setStringValue(titleForState(state) + "...");
}

void TeardownWizard::quit() {
  // Closing the window and the Close button both lead here, and ending the application may close
  // the window again; the run is told to quit once, before the application ends.
  if (quitting_) return;
  quitting_ = true;
  tamperPassword_.reset();
  env_.run.quit();
  if (env_.terminate) env_.terminate();
}

}  // namespace teardown
