/*
 * Makes random UUIDs and converts between their 16 bytes and the dashed text.
 */
#include "platform/system/Uuid.h"

#include <algorithm>

#include "platform/codec/Hex.h"
#include "platform/system/Random.h"

namespace platform {

std::array<uint8_t, 16> makeUuidBytes() {
  std::array<uint8_t, 16> bytes{};
  fillRandom(bytes);
  // The low four bits stay random: 0xAB becomes 0x4B.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  // The top two bits become 10, so this digit is 8, 9, A or B: 0xFF becomes 0xBF.
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  return bytes;
}

std::string uuidString(const std::array<uint8_t, 16>& bytes) {
  std::string out = hexEncode(bytes, HexCase::upper);
  // These are positions in the finished text, so they must ascend: each dash shifts what follows
  // by one.
  for (size_t at : {8, 13, 18, 23}) out.insert(at, 1, '-');
  return out;
}

std::string makeUuidString() { return uuidString(makeUuidBytes()); }

std::optional<std::array<uint8_t, 16>> parseUuid(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
    } else {
      digits += text[i];
    }
  }
  // 36 characters less four dashes leave 32 digits, two for each of the 16 bytes.
  auto decoded = hexDecode(digits);
  if (!decoded) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  std::copy(decoded->begin(), decoded->end(), bytes.begin());
  return bytes;
}

}  // namespace platform
