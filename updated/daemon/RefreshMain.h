#pragma once

#include "updated/daemon/RefreshDaemon.h"

namespace refresh {

// The daemon's process: SIGTERM and SIGINT watched on the main loop before
// anything else (they make the stop request), the start-up order, the main
// loop until the daemon stops, then the shutdown order. Answers the exit status.
int runRefreshDaemon(RefreshDaemon::Options options);

}  // namespace refresh
