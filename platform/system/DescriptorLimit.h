#pragma once

#include <cstddef>

namespace platform {

// Raises the process's soft limit of open descriptors to its hard limit.
// The limit now in force (0 when it cannot be read).
std::size_t raiseDescriptorLimit();

}  // namespace platform
