/*
 * Turns bytes into base64 text and back. The encoder packs three bytes into 24 bits and looks up
 * four 6-bit indexes in the alphabet; the decoder maps characters back through sextet and unpacks
 * them the same way, dropping what sextet does not know.
 */
#include "platform/json/Base64.h"

#include <optional>

namespace platform::json {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}
}  // namespace

std::string base64Encode(const Data& bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give 6 / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    std::uint32_t n = bytes[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

std::optional<Data> base64Decode(std::string_view text) {
  Data out;
  std::uint32_t acc = 0;
  int count = 0;
  for (char c : text) {
    int s = sextet(c);
    // Padding lands here too, so "ZA==" and "ZA" decode alike.
    if (s < 0) continue;
    acc = (acc << 6) | static_cast<std::uint32_t>(s);
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(acc >> 16));
      out.push_back(static_cast<std::uint8_t>(acc >> 8));
      out.push_back(static_cast<std::uint8_t>(acc));
      acc = 0;
      count = 0;
    }
  }
  // One leftover character carries 6 bits, too few for a byte.
  if (count == 1) return std::nullopt;
  // Twelve bits hold one byte and four spare bits: "ZA" is 25 and 0, so 1600 >> 4 = 100, the
  // letter d.
  if (count == 2) out.push_back(static_cast<std::uint8_t>(acc >> 4));
  if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(acc >> 10));
    out.push_back(static_cast<std::uint8_t>(acc >> 2));
  }
  return out;
}

}  // namespace platform::json
