#pragma once

#include <cstdint>
#include <span>

namespace platform::plist {

// Checks run before the property-list library sees outside bytes. The
// library parses recursively without a depth limit (a few hundred kilobytes
// of nested arrays overflow the stack), copies a shared binary object once
// per reference (a tiny list can expand exponentially) and aborts the
// process on a binary dictionary key holding U+0000. These checks, without
// recursion, refuse nesting deeper than maxDepth, cycles between binary
// objects, binary lists that expand to far more nodes than their size
// suggests, such keys, and binary object tables that do not fit the file.
bool binaryNestingWithin(std::span<const std::uint8_t> bytes, int maxDepth);
bool xmlNestingWithin(std::span<const std::uint8_t> bytes, int maxDepth);

}  // namespace platform::plist
