#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Base64 with the standard alphabet of RFC 4648 ("A"-"Z", "a"-"z", "0"-"9",
// "+", "/") and "=" padding. One encoder; three decoders for the three ways
// the system's formats read text that is not canonical.
namespace platform {

// 4 characters per started group of 3 bytes, the last group padded with "="
// or "==". With a line length (a multiple of 4), CR LF goes between lines of
// that many characters, never after the last.
std::string base64Encode(std::span<const std::uint8_t> bytes, std::size_t lineLength = 0);

// Canonical text only: whole groups of four alphabet characters, the last
// of which may end in "=" or "=="; any other character, or a length that is
// not a multiple of four, gives nothing. The empty text gives no bytes.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

// Never fails: every character outside the alphabet ("=", blanks and line
// ends included) is skipped; four characters give 3 bytes, and at the end 3
// give 2 bytes, 2 give 1 byte and a single one gives nothing.
std::vector<std::uint8_t> base64DecodeLenient(std::string_view text);

// Never fails: each whole group of four characters gives 3 bytes, every
// character outside the alphabet ("=" included) counting as the value 0; a
// final incomplete group is ignored. So a padded last group gives zero bytes
// where the padding stands, and the result is 3 * (text.size() / 4) bytes.
std::vector<std::uint8_t> base64DecodeGroups(std::string_view text);

// The alphabet value of a character, or -1 outside the alphabet ("=" too).
int base64Value(char c);

}  // namespace platform
