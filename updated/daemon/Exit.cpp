#include "updated/daemon/Exit.h"

#include <cstdlib>

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/logger/Logger.h"

namespace refresh {

void log_and_exit(int status, const char* message) {
  QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "%s", message);
  quarix_diagnostics_final();
  // Other threads may be running: no static destructors.
  std::_Exit(status);
}

}  // namespace refresh
