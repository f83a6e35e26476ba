#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/value/Value.h"

namespace platform::plist {

// The binary property-list format ("bplist00"). See Plist.h for what is
// refused; neither side recurses, so nesting costs heap, not stack.
// (encodeBinaryArguments, declared in Plist.h, is written here too.)
std::optional<Data> encodeBinary(const Value& value);
std::optional<Value> decodeBinary(std::span<const std::uint8_t> bytes);
bool looksBinary(std::span<const std::uint8_t> bytes);

}  // namespace platform::plist
