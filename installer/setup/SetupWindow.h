#pragma once

#include "installer/setup/InstallerStep.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

// Builds the wizard's one window and its controls (what an interface file
// describes on the desktop) and hands the controls out by role. The wizard
// gives them their texts, in the language chosen.
namespace setup {

struct SetupWindow {
  explicit SetupWindow(platform::ui::Application& application);

  platform::ui::Window window;
  // The content area; the text view, the summary view and the language
  // pop-up lie inside it.
  platform::ui::Rect customViewFrame;
  platform::ui::TextView& textView;
  platform::ui::PopUpButton& languageDropdown;
  platform::ui::Label& progressTextField;
  platform::ui::ProgressBar& progressBar;
  platform::ui::Button& actionButton;
  platform::ui::Button& backButton;
  platform::ui::Button& saveButton;
  InstallerStep introductionBox;
  InstallerStep eulaBox;
  InstallerStep installationBox;
  InstallerStep summaryBox;
  platform::ui::BoxView& summaryView;
  platform::ui::ImageView& summaryIconButton;
  platform::ui::Label& summaryTitle;
  platform::ui::TextView& summaryExplanation;
};

}  // namespace setup
