#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/value/Value.h"

namespace platform::json {

// Standard-alphabet base64 with "=" padding, one line.
std::string base64Encode(const Data& bytes);
// Decodes base64, skipping characters outside the alphabet; nothing when
// what remains is not whole groups of four.
std::optional<Data> base64Decode(std::string_view text);

}  // namespace platform::json
