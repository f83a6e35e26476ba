#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A random (version 4) UUID in the platform's text form: upper-case
// hexadecimal, 8-4-4-4-12 ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").
std::string makeUuidString();
std::array<uint8_t, 16> makeUuidBytes();
std::string uuidString(const std::array<uint8_t, 16>& bytes);
// Parses either case; nothing for anything else.
std::optional<std::array<uint8_t, 16>> parseUuid(std::string_view text);

}  // namespace platform
