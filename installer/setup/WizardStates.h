#pragma once

#include <cstdint>

#include "platform/ui/Controls.h"

// How the installer and uninstaller wizards follow the deployer's run: the
// same rules for which pane a state leads to and how progress reaches the bar.
namespace setup {

enum class StateStep {
  keepSummary,   // a finished run's summary stays; the state is only logged
  showSummary,   // the run has completed
  none,          // the initial state: nothing to show
  showProgress,  // the progress pane with the state's title
};

// What a wizard does with `state`, told while the summary pane is current
// (`summaryShown`) or not, after `shownState`.
StateStep stepForState(bool summaryShown, int shownState, int state);

// The bar shows `progress` as `progressDisplay` has it; `what` names the
// value in the debug line.
void showProgress(platform::ui::ProgressBar& bar, std::int64_t progress, const char* what);

}  // namespace setup
