#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/value/Value.h"

namespace platform::plist {

// The XML property-list format, read with expat. See Plist.h for what is
// refused; nesting is counted on the elements expat reports, so comments,
// CDATA sections, processing instructions and attribute values do not count.
std::optional<Data> encodeXml(const Value& value);
std::optional<Value> decodeXml(std::span<const std::uint8_t> bytes);

}  // namespace platform::plist
