#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/xpc/Connection.h"
#include "platform/xpc/Interface.h"

namespace services {

// A service's main: ignores SIGPIPE, opens its logger, then runs the main
// run loop until SIGTERM or SIGINT (other terminating signals are caught and
// do nothing). `start` runs on the loop first; it answers false when the
// service cannot start (the exit code is then 2). `stop` runs after the loop.
int runService(const char* program, const char* facility, const std::function<bool()>& start,
               const std::function<void()>& stop = {});

// `runService` of an XPC service: `object` published under `name` through the
// service manager (again whenever it asks), its connections refused unless
// the caller is trusted (`isTrustedConnection`), each refusal a diagnostics
// line with `tag`. `prepare` runs first; false from it ends the start.
int runXpcService(const char* program, const char* facility, const std::string& name,
                  platform::xpc::Interface interface, std::shared_ptr<platform::xpc::ExportedObject> object,
                  const char* tag, const std::function<bool()>& prepare = {});

}  // namespace services
