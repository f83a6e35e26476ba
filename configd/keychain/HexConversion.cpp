#include "configd/keychain/HexConversion.h"

namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

namespace NSData_Conversion {

std::string bytesToHex(const platform::Data& data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(data.size() * 2);
  for (std::uint8_t byte : data) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

}  // namespace NSData_Conversion

namespace NSString_Conversion {

platform::Data hexToBytes(std::string_view text) {
  platform::Data bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = digitValue(text[i]);
    int low = digitValue(text[i + 1]);
    // A pair reads as far as its digits go: "7z" is 7, "z7" is 0.
    if (high < 0) {
      bytes.push_back(0);
    } else if (low < 0) {
      bytes.push_back(static_cast<std::uint8_t>(high));
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
  }
  return bytes;
}

}  // namespace NSString_Conversion
