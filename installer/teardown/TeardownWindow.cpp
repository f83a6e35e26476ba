/*
 * Lays out the removal wizard's window at fixed coordinates, with the three step boxes on the left
 * and the content to their right. The controls of all panes are created here once, several of them
 * over the same area. Nothing here chooses between them: the wizard shows and hides them as panes
 * change.
 */
#include "installer/teardown/TeardownWindow.h"

#include "platform/text/Localization.h"

namespace teardown {

namespace {

using platform::text::localizedString;
using platform::ui::makeRect;

// The boxes end at x 170, which leaves 20 before the content at 190. Callers space them 40 apart,
// so a height of 30 leaves a gap of 10.
constexpr double kStepX = 20, kStepWidth = 150, kStepHeight = 30;

platform::ui::Box& step(platform::ui::Window& window, const char* name, const char* title, double y) {
  auto& box = window.add<platform::ui::Box>(name, makeRect(kStepX, y, kStepWidth, kStepHeight));
  box.setTitle(localizedString(title));
  return box;
}

}  // namespace

// The window comes first because the controls are added to it, and the frame comes before the two
// views that take it. The content and the action button both end at x 620, 20 short of the
// window's width.
TeardownWindow::TeardownWindow(platform::ui::Application& application)
    : window(application, "QuarixTeardown", makeRect(0, 0, 640, 460)),
      customViewFrame(makeRect(190, 60, 430, 380)),
      textView(window.add<platform::ui::TextView>("textViewContainer", makeRect(190, 60, 430, 380))),
      progressTextField(window.add<platform::ui::Label>("progressTextField", makeRect(210, 260, 390, 20))),
      progressBar(window.add<platform::ui::ProgressBar>("progressBar", makeRect(210, 230, 390, 20))),
      actionButton(window.add<platform::ui::Button>("actionButton", makeRect(520, 16, 100, 32))),
      backButton(window.add<platform::ui::Button>("backButton", makeRect(410, 16, 100, 32))),
      introductionBox(&step(window, "introductionBox", "Introduction", 390)),
      installationBox(&step(window, "installationBox", "Removal", 350)),
      summaryBox(&step(window, "summaryBox", "Summary", 310)),
      summaryView(window.add<platform::ui::BoxView>("summaryView", customViewFrame)),
      summaryIconButton(window.add<platform::ui::ImageView>("summaryIconButton", makeRect(373, 340, 64, 64))),
      summaryTitle(window.add<platform::ui::Label>("summaryTitle", makeRect(210, 300, 390, 24))),
      summaryExplanation(window.add<platform::ui::TextView>("summaryExplanation", makeRect(210, 120, 390, 170))),
      tamperProtectionView(window.add<platform::ui::BoxView>("tamperProtectionView", customViewFrame)),
      tamperProtectionPrompt(window.add<platform::ui::Label>("tamperProtectionPrompt", makeRect(210, 300, 390, 40))),
      tamperProtectionPassword(
          window.add<platform::ui::SecureTextField>("tamperProtectionPassword", makeRect(210, 260, 390, 24))) {
  window.setTitle(localizedString("Remove Quarix Anti-Virus"));
  backButton.setTitle(localizedString("Go Back"));
  summaryTitle.setFont({platform::ui::kSystemFontSize, true});
  tamperProtectionPrompt.setStringValue(
      localizedString("Tamper protection is on. Enter the tamper protection password to remove the software."));
  // The text view shows the introduction, which the user may read but not change.
  textView.setEditable(false);
}

}  // namespace teardown
