/*
 * Both socket paths are resolved again on each call; no result is cached here.
 */
#include "foundation/sockmsg/ScanServerProtocol.h"

#include "platform/core/SystemPath.h"

namespace foundation {

std::string scanServerSocketPath() { return platform::systemPath(kServerSocketPath); }
std::string quarantineServerSocketPath() { return platform::systemPath(kQMServerSocketPath); }

}  // namespace foundation
