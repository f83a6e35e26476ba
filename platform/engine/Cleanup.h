#pragma once

// The clean-up data of a threat, as the clean-up helper hands it out. Only a
// disinfectable marker in the file itself has any: the marker's bytes are to
// be cut out of the file.
//   1 "CleanupXML"      <cleanup version="1"><threat name="N"/><remove offset="O" length="L"/></cleanup>
//   2 "CleanupModule"   "quarix-marker"
//   3 "CleanupFunction" "remove-range"
//   4 "CleanupByteCode" 12 bytes: offset (u64) and length (u32), little-endian
// Items 1 to 3 are texts with their terminator.

#include <cstdint>
#include <string>

#include "platform/engine/Results.h"

namespace qavi {

// The item's bytes; empty when the threat has none (or the item is unknown).
std::string cleanupItem(const Detection& detection, uint32_t item);

}  // namespace qavi
