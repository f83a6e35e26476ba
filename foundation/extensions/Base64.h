#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Base64 of the data class's extension: the standard alphabet with "="
// padding; decoding skips every character outside the alphabet.
namespace foundation::Base64 {

using Bytes = std::vector<uint8_t>;

// The bytes decoded from the text; empty for nil or blank text. Never fails.
Bytes dataFromBase64String(std::optional<std::string_view> string);
// Base64 with CR LF after every 64 characters except at the very end.
std::string base64EncodedString(const Bytes& data);
std::string base64EncodedStringWithoutLineBreaks(const Bytes& data);

// The codec itself.
std::string newBase64Encode(const uint8_t* data, size_t length, bool separateLines);
Bytes newBase64Decode(std::string_view text);

}  // namespace foundation::Base64
