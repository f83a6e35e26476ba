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

// Steps over gaps one verification may take, and one stream in all.
inline constexpr uint64_t kVerifyStepsEach = uint64_t(1) << 20;
inline constexpr uint64_t kVerifyStepsPerStream = uint64_t(1) << 24;

// True when `pattern` matches with its anchor starting at `anchorStart` and
// its first byte at an offset in [lowStart, highStart]. The search is bounded:
// it spends at most kVerifyStepsEach of `budget`, and where the gaps would
// need more it takes the pattern as not matching there.
bool matchesAround(const vdl::HexSignature& pattern, const ByteWindow& window, uint64_t anchorStart,
                   uint64_t lowStart, uint64_t highStart, uint64_t& budget);

}  // namespace qavi
