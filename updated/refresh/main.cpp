// QuarixRefresh, the update daemon: serves the update status and commands on
// its two sockets and runs update jobs on its worker thread.

#include "updated/cycle/RefreshCycle.h"
#include "updated/daemon/RefreshMain.h"
#include "updated/mirror/Reachability.h"

int main() {
  refresh::RefreshDaemon::Options options;
  refresh::cycle::RefreshCycle::Parts parts;
  parts.product = refresh::cycle::fr_update_init();
  parts.proxyReachable = [](const std::string& host) {
    const auto reachability = refresh::mirror::QAVReachability::reachabilityWithHostName(host);
    return reachability && reachability->currentReachabilityStatus() == refresh::mirror::kReachable;
  };
  options.cycle = std::make_unique<refresh::cycle::RefreshCycle>(std::move(parts));
  return refresh::runRefreshDaemon(std::move(options));
}
