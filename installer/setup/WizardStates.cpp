#include "installer/setup/WizardStates.h"

#include "installer/common/InstallerLog.h"
#include "installer/common/InstallerState.h"
#include "installer/setup/SetupTexts.h"

namespace setup {

StateStep stepForState(bool summaryShown, int shownState, int state) {
  // A summary of a finished run stays: a failure reported afterwards (the
  // shutdown at quit reaching a deployer that has ended) is only logged.
  if (summaryShown && isCompletionState(static_cast<unsigned>(shownState))) {
    if (state != shownState)
      QUARIX_INSTALLER_LOG("install notice", "Ignoring state %s (%d) after the run completed",
                           getNameForState(state), state);
    return StateStep::keepSummary;
  }
  if (isCompletionState(static_cast<unsigned>(state))) return StateStep::showSummary;
  if (state == installer::kInitialState) return StateStep::none;
  return StateStep::showProgress;
}

void showProgress(platform::ui::ProgressBar& bar, std::int64_t progress, const char* what) {
  const auto shown = progressDisplay(progress);
  bar.setIndeterminate(shown.indeterminate);
  if (!shown.indeterminate) bar.setDoubleValue(shown.value);
  QUARIX_INSTALLER_LOG("install debug", "%s: %lld", what, static_cast<long long>(progress));
}

}  // namespace setup
