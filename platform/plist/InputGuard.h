#pragma once

#include <cstdint>
#include <span>

namespace platform::plist {

// The property-list library parses recursively and has no depth limit, so a
// small hostile input (a few hundred kilobytes of nested arrays) overflows
// the stack. These checks run first, without recursion, and refuse nesting
// deeper than maxDepth, cycles between binary objects, binary lists that
// expand to far more nodes than their size suggests (the parser copies a
// shared object per reference), and binary object tables that do not fit
// the file.
bool binaryNestingWithin(std::span<const std::uint8_t> bytes, int maxDepth);
bool xmlNestingWithin(std::span<const std::uint8_t> bytes, int maxDepth);

}  // namespace platform::plist
