// The update daemon with a scripted update cycle, for tests only.

#include <memory>

#include "updated/daemon/RefreshMain.h"
#include "updated/testcycle/ScriptedCycle.h"

int main() {
  refresh::RefreshDaemon::Options options;
  options.cycle = std::make_unique<refreshtest::ScriptedCycle>();
  return refresh::runRefreshDaemon(std::move(options));
}
