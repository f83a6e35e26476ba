#pragma once

#include "installer/setup/InstallerStep.h"
#include "platform/ui/Application.h"
#include "platform/ui/SecureTextField.h"
#include "platform/ui/Window.h"

// Builds the removal wizard's one window and its controls and hands the
// controls out by role.
namespace teardown {

struct TeardownWindow {
  explicit TeardownWindow(platform::ui::Application& application);

  platform::ui::Window window;
  // The content area; the text view, the summary view and the password
  // pane lie inside it.
  platform::ui::Rect customViewFrame;
  platform::ui::TextView& textView;
  platform::ui::Label& progressTextField;
  platform::ui::ProgressBar& progressBar;
  platform::ui::Button& actionButton;
  platform::ui::Button& backButton;
  setup::InstallerStep introductionBox;
  setup::InstallerStep installationBox;
  setup::InstallerStep summaryBox;
  platform::ui::BoxView& summaryView;
  platform::ui::ImageView& summaryIconButton;
  platform::ui::Label& summaryTitle;
  platform::ui::TextView& summaryExplanation;
  platform::ui::BoxView& tamperProtectionView;
  platform::ui::Label& tamperProtectionPrompt;
  platform::ui::SecureTextField& tamperProtectionPassword;
};

}  // namespace teardown
