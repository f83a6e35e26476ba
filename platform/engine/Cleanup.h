#pragma once

// The clean-up data of a threat, as the clean-up helper hands it out (the
// items and their form are in Qavi.h).

#include <cstdint>
#include <string>

#include "platform/engine/Results.h"

namespace qavi {

// The item's bytes; empty when the threat has none (or the item is unknown).
std::string cleanupItem(const Detection& detection, uint32_t item);

}  // namespace qavi
