/*
 * Converts between bytes and Base64 text through one alphabet and its reverse table. Each group of
 * 3 bytes passes through a 24-bit integer as four 6-bit values. The three decoders differ in how
 * they treat characters outside the alphabet (refuse, skip or count as zero) and share appendGroup
 * to turn a group back into bytes.
 */
#include "platform/codec/Base64.h"

#include <array>

namespace platform {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t kOutside = -1;

// Covers all 256 byte values, so bytes above 127 stay inside the table.
constexpr std::array<std::int8_t, 256> makeValues() {
  std::array<std::int8_t, 256> table{};
  for (auto& entry : table) entry = kOutside;
  // Stops at 64, so the terminating NUL of kAlphabet stays outside the alphabet.
  for (std::int8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<std::int8_t, 256> kValues = makeValues();

// Takes the low 24 bits of `group`, highest byte first. The first byte is written unconditionally,
// so `bytes` must be 1 to 3.
void appendGroup(std::vector<std::uint8_t>& out, std::uint32_t group, int bytes) {
  out.push_back(static_cast<std::uint8_t>(group >> 16));
  if (bytes > 1) out.push_back(static_cast<std::uint8_t>(group >> 8));
  if (bytes > 2) out.push_back(static_cast<std::uint8_t>(group));
}

}  // namespace

// The cast matters where char is signed: a byte such as 0xFF would otherwise be a negative index.
int base64Value(char c) { return kValues[static_cast<unsigned char>(c)]; }

std::string base64Encode(std::span<const std::uint8_t> bytes, std::size_t lineLength) {
  const std::size_t characters = (bytes.size() + 2) / 3 * 4;
  // Counts the breaks, not the lines: 68 characters at length 64 give 67 / 64 = 1, and 64
  // characters give 0.
  const std::size_t lines = lineLength > 0 && characters > 0 ? (characters - 1) / lineLength : 0;
  std::string out;
  out.reserve(characters + 2 * lines);
  std::size_t onLine = 0;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Checked before a group is written, so no break follows the last one. `onLine` grows by 4,
    // hence the equality needs a multiple of 4.
    if (lineLength > 0 && onLine == lineLength) {
      out += "\r\n";
      onLine = 0;
    }
    onLine += 4;
    const std::size_t left = bytes.size() - i;
    // Missing bytes count as zero: "f" (0x66) gives 0x660000, whose values 25 and 32 make "Zg"
    // before "==".
    const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
    out += kAlphabet[(group >> 18) & 0x3F];
    out += kAlphabet[(group >> 12) & 0x3F];
    out += left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
    out += left > 2 ? kAlphabet[group & 0x3F] : '=';
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    // Padding may only end the last group: "xx==" or "xxx=".
    const int padding = !last ? 0 : text[i + 3] != '=' ? 0 : text[i + 2] == '=' ? 2 : 1;
    std::uint32_t group = 0;
    for (int k = 0; k < 4; ++k) {
      // An "=" outside the counted padding has the value -1 and is refused, as in "Zm=v" or
      // "Z===".
      const int value = k < 4 - padding ? base64Value(text[i + k]) : 0;
      if (value < 0) return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    appendGroup(out, group, 3 - padding);
  }
  return out;
}

std::vector<std::uint8_t> base64DecodeLenient(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int collected = 0;
  for (char c : text) {
    const int value = base64Value(c);
    if (value < 0) continue;
    group = (group << 6) | static_cast<std::uint32_t>(value);
    if (++collected == 4) {
      appendGroup(out, group, 3);
      group = 0;
      collected = 0;
    }
  }
  // Moves the leftover bits to the top of the 24: "YWI" gives 0x018588, shifted by 6 it is
  // 0x616200, and 2 bytes "ab" come out.
  if (collected >= 2) appendGroup(out, group << (6 * (4 - collected)), collected - 1);
  return out;
}

std::vector<std::uint8_t> base64DecodeGroups(std::string_view text) {
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i + 4 <= text.size(); i += 4) {
    std::uint32_t group = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int value = base64Value(text[i + k]);
      // A foreign character keeps its place as zero, so later characters stay in their groups.
      group = (group << 6) | static_cast<std::uint32_t>(value < 0 ? 0 : value);
    }
    appendGroup(out, group, 3);
  }
  return out;
}

}  // namespace platform
