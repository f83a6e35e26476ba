/*
 * Creates the window and its controls at fixed places and keeps references to them for the wizard
 * to fill and to show or hide. Several controls share the same area, because the wizard shows only
 * those of the current pane. Heights are measured upwards, so a larger y lies nearer the top.
 */
#include "installer/setup/SetupWindow.h"

namespace setup {

namespace {

using platform::ui::makeRect;

constexpr double kStepX = 20, kStepWidth = 150, kStepHeight = 30;

// The four steps start 40 apart and are 30 high, which leaves a gap of 10 between them.
platform::ui::Box& step(platform::ui::Window& window, const char* name, double y) {
  return window.add<platform::ui::Box>(name, makeRect(kStepX, y, kStepWidth, kStepHeight));
}

}  // namespace

// Members are initialised in the order the header declares them, so window must stay first there
// and customViewFrame before summaryView. The text view's top, 100 + 340, meets the content area's
// top, 60 + 380; the space below it holds the language pop-up, which ends at 90.
SetupWindow::SetupWindow(platform::ui::Application& application)
    : window(application, "QuarixSetup", makeRect(0, 0, 640, 460)),
      customViewFrame(makeRect(190, 60, 430, 380)),
      textView(window.add<platform::ui::TextView>("textViewContainer", makeRect(190, 100, 430, 340))),
      languageDropdown(window.add<platform::ui::PopUpButton>("languageDropdown", makeRect(190, 64, 200, 26))),
      progressTextField(window.add<platform::ui::Label>("progressTextField", makeRect(210, 260, 390, 20))),
      progressBar(window.add<platform::ui::ProgressBar>("progressBar", makeRect(210, 230, 390, 20))),
      actionButton(window.add<platform::ui::Button>("actionButton", makeRect(520, 16, 100, 32))),
      backButton(window.add<platform::ui::Button>("backButton", makeRect(410, 16, 100, 32))),
      saveButton(window.add<platform::ui::Button>("saveButton", makeRect(190, 16, 100, 32))),
      introductionBox(&step(window, "introductionBox", 390)),
      eulaBox(&step(window, "eulaBox", 350)),
      installationBox(&step(window, "installationBox", 310)),
      summaryBox(&step(window, "summaryBox", 270)),
      summaryView(window.add<platform::ui::BoxView>("summaryView", customViewFrame)),
      summaryIconButton(window.add<platform::ui::ImageView>("summaryIconButton", makeRect(373, 340, 64, 64))),
      summaryTitle(window.add<platform::ui::Label>("summaryTitle", makeRect(210, 300, 390, 24))),
      summaryExplanation(window.add<platform::ui::TextView>("summaryExplanation", makeRect(210, 120, 390, 170))) {
  summaryTitle.setFont({platform::ui::kSystemFontSize, true});
  // The read-me and the licence are shown, never edited.
  textView.setEditable(false);
}

}  // namespace setup
