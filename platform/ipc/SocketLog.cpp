#include "platform/ipc/SocketLog.h"

#include <cerrno>
#include <cstdarg>

#include "platform/asl/Asl.h"

namespace platform::ipc {

namespace {
aslclient client() {
  // Never closed: servers may log until the process ends.
  static aslclient log = asl_open(program_invocation_short_name, "com.quarix.platform", ASL_OPT_STDERR);
  return log;
}
}  // namespace

void openSocketLog() { client(); }

void logSocketEvent(int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  asl_vlog(client(), nullptr, level, format, args);
  va_end(args);
}

}  // namespace platform::ipc
