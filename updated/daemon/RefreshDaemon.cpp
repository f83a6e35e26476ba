/*
 * Joins the daemon's modules and carries calls between them: the scheduler and the status server
 * reach the worker through this class. Options left empty are filled with the system's
 * implementations.
 */
#include "updated/daemon/RefreshDaemon.h"

namespace refresh {

// Members are built in the order the header declares them, so each module's references to earlier
// ones are already valid.
RefreshDaemon::RefreshDaemon(Options options)
    : loop_(options.loop ? *options.loop : platform::RunLoop::main()),
      network_(options.network ? std::move(options.network) : platform::makeSystemNetworkState()),
      credentials_(options.credentials ? std::move(options.credentials) : makeSettingsCredentialSource()),
      cycle_(options.cycle ? std::move(options.cycle) : std::make_unique<IdleUpdateCycle>()),
      prefs_(*credentials_),
      log_(prefs_),
      scheduler_(loop_, *network_, prefs_, *this, std::move(options.bootTime)),
      worker_(loop_, *this, *network_, *cycle_),
      server_(loop_, prefs_, scheduler_, log_, *this) {}

RefreshDaemon::~RefreshDaemon() { shutdown(); }

void RefreshDaemon::startup() {
  prefs_.init();
  log_.init();
  scheduler_.init();
  worker_.init();
  server_.init();
  started_ = true;
}

void RefreshDaemon::shutdown() {
  // Lets the destructor follow an explicit shutdown without stopping the modules twice.
  if (!started_) return;
  started_ = false;
  server_.destroy();
  worker_.destroy();
  scheduler_.destroy();
  log_.destroy();
}

void RefreshDaemon::postJob(int mode) {
  // The update was already marked as running, so the server must hear that no job will follow.
  if (!postJob(mode, false, nullptr)) server_.jobNotQueued();
}

bool RefreshDaemon::postJob(int mode, bool resume, const frprotocol::FRStatusRecord* status) {
  UpdateJob job;
  job.mode = mode;
  job.resume = resume;
  if (status) job.status = *status;
  // Copied at posting time, so a later reload of the preferences doesn't change a queued job.
  job.preferences = UpdatePreferences::copy(prefs_.get());
  return worker_.post(std::move(job));
}

}  // namespace refresh
