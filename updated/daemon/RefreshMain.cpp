#include "updated/daemon/RefreshMain.h"

#include <csignal>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/logger/Logger.h"

namespace refresh {

int runRefreshDaemon(RefreshDaemon::Options options) {
  std::signal(SIGPIPE, SIG_IGN);
  platform::RunLoop& loop = platform::RunLoop::main();
  options.loop = &loop;
  RefreshDaemon* running = nullptr;
  // Before the first diagnostics line: that library takes these signals only
  // while nobody has, and would end the process without the shutdown below.
  const auto stopRequest = [&](int) {
    if (running) {
      running->stop();
    } else {
      loop.stop();
    }
  };
  auto terminate = loop.watchSignal(SIGTERM, stopRequest);
  auto interrupt = loop.watchSignal(SIGINT, stopRequest);

  quarix_diagnostics("start", "Start AutoUpdate service");
  quarixlogger_open("QMEAutoUpdate", "com.quarix.deskguard");
  RefreshDaemon daemon(std::move(options));
  daemon.startup();
  running = &daemon;
  QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "AutoUpdate daemon started.");

  loop.run();

  quarix_diagnostics("terminate", "Auto Update service terminating");
  QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "AutoUpdate daemon will terminate.");
  running = nullptr;
  daemon.shutdown();
  quarixlogger_close();
  quarix_diagnostics_final();
  return 0;
}

}  // namespace refresh
