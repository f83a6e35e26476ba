/*
 * Gives services a common life cycle around the main run loop. `runXpcService` builds on
 * `runService`: its start step publishes the service and its stop step withdraws it and shuts the
 * helper down. In between, each new connection is checked and, if accepted, is given the shared
 * object that answers its requests.
 */
#include "services/common/ServiceMain.h"

#include <csignal>
#include <vector>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/logger/Logger.h"
#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "platform/runloop/RunLoop.h"
#include "services/common/TrustedCaller.h"

namespace services {

int runService(const char* program, const char* facility, const std::function<bool()>& start,
               const std::function<void()>& stop) {
  std::signal(SIGPIPE, SIG_IGN);
  platform::RunLoop& loop = platform::RunLoop::main();
  // The watches are kept here so that they last until the function returns, through the loop and
  // the stop step.
  std::vector<platform::Watch> signals;
  for (const int signo : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) {
    signals.push_back(loop.watchSignal(signo, [&loop](int received) {
      if (received == SIGTERM || received == SIGINT) loop.stop();
    }));
  }
  quarixlogger_open(program, facility);
  quarix_diagnostics("start", "%s starting", program);
  // Runs before the loop does. On failure neither the loop nor `stop` runs, so `start` has to undo
  // its own partial work.
  if (!start()) {
    quarix_diagnostics("start", "%s could not start", program);
    quarix_diagnostics_final();
    return 2;
  }
  loop.run();
  if (stop) stop();
  quarix_diagnostics("shutdown", "%s stopped", program);
  quarix_diagnostics_final();
  return 0;
}

int runXpcService(const char* program, const char* facility, const std::string& name,
                  platform::xpc::Interface interface, std::shared_ptr<platform::xpc::ExportedObject> object,
                  const char* tag, const std::function<bool()>& prepare) {
  auto helper = foundation::QMEXPCServiceHelper::sharedHelper();
  return runService(
      program, facility,
      [&] {
        if (prepare && !prepare()) return false;
        // Captures by value because connections arrive after this start step has returned. All
        // accepted connections share one object, so it must cope with requests from several
        // queues.
        helper->startService(name, [interface, object, tag](const std::shared_ptr<platform::xpc::Connection>& connection) {
          if (!isTrustedConnection(*connection)) {
            quarix_diagnostics(tag, "refused a caller (pid %d)", connection->processIdentifier());
            return false;
          }
          // The interface and object are set before resume, so no request can arrive while there
          // is nothing to answer it.
          connection->setExportedInterface(interface);
          connection->setExportedObject(object);
          connection->resume();
          return true;
        });
        return true;
      },
      [&] {
        helper->stopService(name);
        // Its queue ends its work before the process's static objects go.
        helper->shutdown();
      });
}

}  // namespace services
