#include "configd/credentialcoder/base64.h"

#include <array>

namespace credentialcoder {
namespace {

constexpr char base64_to_char[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Value of every byte: its place in the alphabet, 0 for '=' and for anything
// else. Covering all 256 byte values keeps bytes above 127 inside the table.
constexpr std::array<std::uint8_t, 256> make_char_to_base64() {
  std::array<std::uint8_t, 256> table{};
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(base64_to_char[i])] = i;
  return table;
}
constexpr std::array<std::uint8_t, 256> char_to_base64 = make_char_to_base64();

}  // namespace

std::size_t encode_base64(const std::uint8_t* input, char* output, std::size_t length) {
  if (length == 0) return 0;
  std::size_t written = 0;
  for (std::size_t i = 0; i < length; i += 3) {
    const std::size_t left = length - i;
    const std::uint32_t group = (std::uint32_t{input[i]} << 16) |
                                (left > 1 ? std::uint32_t{input[i + 1]} << 8 : 0) |
                                (left > 2 ? std::uint32_t{input[i + 2]} : 0);
    output[written++] = base64_to_char[(group >> 18) & 0x3F];
    output[written++] = base64_to_char[(group >> 12) & 0x3F];
    output[written++] = left > 1 ? base64_to_char[(group >> 6) & 0x3F] : '=';
    output[written++] = left > 2 ? base64_to_char[group & 0x3F] : '=';
  }
  output[written] = '\0';
  return written;
}

std::size_t decode_base64(const char* input, std::uint8_t* output, std::size_t length) {
  if (length == 0) return 0;
  std::size_t written = 0;
  for (std::size_t i = 0; i + 4 <= length; i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k)
      group = (group << 6) | char_to_base64[static_cast<unsigned char>(input[i + k])];
    output[written++] = static_cast<std::uint8_t>(group >> 16);
    output[written++] = static_cast<std::uint8_t>(group >> 8);
    output[written++] = static_cast<std::uint8_t>(group);
  }
  output[written] = '\0';
  return written;
}

}  // namespace credentialcoder
