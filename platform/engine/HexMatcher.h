#pragma once

// The verifier of hexadecimal patterns with wildcards: the automaton finds a
// pattern's anchor, and this decides whether the elements before and after
// it match the bytes around that place.

#include <cstdint>

#include "platform/engine/format/HexSignature.h"

namespace qavi {

// The stream's bytes at offsets [begin, end), held in memory.
struct ByteWindow {
  const uint8_t* bytes = nullptr;
  uint64_t begin = 0;
  uint64_t end = 0;
};

// True when `pattern` matches with its anchor starting at `anchorStart` and
// its first byte at an offset in [lowStart, highStart]. The search is bounded:
// a pattern whose gaps would need more steps than that is taken as not
// matching there.
bool matchesAround(const vdl::HexSignature& pattern, const ByteWindow& window, uint64_t anchorStart,
                   uint64_t lowStart, uint64_t highStart);

}  // namespace qavi
