#pragma once

// Body patterns in the public hexadecimal signature form, as the data
// compiler checks them and the engine builds its matcher from them:
//   ab      the byte 0xab          ??      any byte
//   a?      high nibble a          ?a      low nibble a
//   *       any number of bytes    {n}     exactly n bytes
//   {-n}    0 to n bytes           {n-}    n or more bytes
//   {n-m}   n to m bytes
//   (aa|bb) one of equal-length alternatives of fixed bytes
//   !(aa|bb) any bytes of that length but those
// The longest run of fixed bytes (at least kMinPatternLength) is the
// pattern's anchor: the automaton looks for it, and the rest is verified
// around each place it is found.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdl {

inline constexpr uint64_t kUnboundedGap = std::numeric_limits<uint64_t>::max();
// Longest gap of a bounded form and the longest hexadecimal text.
inline constexpr uint64_t kMaxBoundedGap = 1u << 20;
inline constexpr size_t kMaxHexSignature = 1u << 16;
// Most gaps a pattern may hold: each is a level of the verifier's search.
inline constexpr size_t kMaxGaps = 64;

struct PatternElement {
  enum Kind : uint8_t { kByte, kChoice, kGap };
  Kind kind = kByte;
  uint8_t value = 0;  // kByte: (byte & mask) == value
  uint8_t mask = 0xFF;
  bool negated = false;              // kChoice
  uint32_t width = 1;                // kChoice: bytes taken; kByte: 1
  std::vector<std::string> choices;  // kChoice
  uint64_t minGap = 0;               // kGap
  uint64_t maxGap = 0;
};

struct HexSignature {
  std::vector<PatternElement> elements;
  // The anchor: elements [anchorBegin, anchorEnd), all fixed bytes.
  size_t anchorBegin = 0;
  size_t anchorEnd = 0;
  std::string anchor;
  // Most bytes the elements before and after the anchor span (kUnboundedGap
  // when a gap there has no end).
  uint64_t spanBefore = 0;
  uint64_t spanAfter = 0;
};

// Nothing for a text that is not such a pattern; `error` says why.
std::optional<HexSignature> parseHexSignature(std::string_view text, std::string* error = nullptr);

}  // namespace vdl
