/*
 * Stores the new state before calling the observer, so an observer that reads the state back sees
 * it; setting the same state again calls it again.
 */
#include "installer/statusservice/QMEInstallController.h"

void QMEInstallController::setInstallerState(int state) {
  state_.store(state);
  if (observer_) observer_(state);
}
