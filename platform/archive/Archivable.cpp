/*
 * Asks the virtual archiveClassName(), so a derived class's name leads the default chain.
 */
#include "platform/archive/Archivable.h"

namespace platform {

std::vector<std::string> Archivable::archiveClassChain() const { return {archiveClassName(), "NSObject"}; }

}  // namespace platform
