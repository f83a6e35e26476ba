#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Hexadecimal text of bytes: two digits per byte, high half first.
namespace platform {

enum class HexCase { lower, upper };

std::string hexEncode(std::span<const std::uint8_t> bytes, HexCase letters = HexCase::lower);

// Digits of either case, two per byte; nothing for an odd length or any
// other character.
std::optional<std::vector<std::uint8_t>> hexDecode(std::string_view text);

}  // namespace platform
