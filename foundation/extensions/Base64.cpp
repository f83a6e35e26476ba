#include "foundation/extensions/Base64.h"

#include <algorithm>
#include <array>

namespace foundation::Base64 {
namespace {

constexpr char base64EncodeLookup[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr uint8_t kSkip = 0xFF;
// Bytes per line of 64 characters.
constexpr size_t kInputPerLine = 48;

constexpr std::array<uint8_t, 256> makeDecodeLookup() {
  std::array<uint8_t, 256> table{};
  for (auto& entry : table) entry = kSkip;
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(base64EncodeLookup[i])] = i;
  return table;
}
constexpr std::array<uint8_t, 256> base64DecodeLookup = makeDecodeLookup();

void encodeLine(const uint8_t* data, size_t length, std::string& out) {
  size_t i = 0;
  for (; i + 3 <= length; i += 3) {
    uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += base64EncodeLookup[(group >> 18) & 0x3F];
    out += base64EncodeLookup[(group >> 12) & 0x3F];
    out += base64EncodeLookup[(group >> 6) & 0x3F];
    out += base64EncodeLookup[group & 0x3F];
  }
  if (length - i == 2) {
    uint32_t group = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
    out += base64EncodeLookup[(group >> 18) & 0x3F];
    out += base64EncodeLookup[(group >> 12) & 0x3F];
    out += base64EncodeLookup[(group >> 6) & 0x3F];
    out += '=';
  } else if (length - i == 1) {
    uint32_t group = uint32_t{data[i]} << 16;
    out += base64EncodeLookup[(group >> 18) & 0x3F];
    out += base64EncodeLookup[(group >> 12) & 0x3F];
    out += "==";
  }
}

bool isBlank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

}  // namespace

std::string newBase64Encode(const uint8_t* data, size_t length, bool separateLines) {
  std::string out;
  size_t groups = (length + 2) / 3;
  out.reserve(groups * 4 + (separateLines ? (groups * 4 / 64) * 2 : 0));
  if (!separateLines) {
    encodeLine(data, length, out);
    return out;
  }
  for (size_t offset = 0; offset < length; offset += kInputPerLine) {
    if (offset > 0) out += "\r\n";
    encodeLine(data + offset, std::min(kInputPerLine, length - offset), out);
  }
  return out;
}

Bytes newBase64Decode(std::string_view text) {
  Bytes out;
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t group = 0;
  int collected = 0;
  for (char c : text) {
    uint8_t value = base64DecodeLookup[static_cast<unsigned char>(c)];
    if (value == kSkip) continue;
    group = (group << 6) | value;
    if (++collected == 4) {
      out.push_back(static_cast<uint8_t>(group >> 16));
      out.push_back(static_cast<uint8_t>(group >> 8));
      out.push_back(static_cast<uint8_t>(group));
      group = 0;
      collected = 0;
    }
  }
  if (collected == 3) {
    group <<= 6;
    out.push_back(static_cast<uint8_t>(group >> 16));
    out.push_back(static_cast<uint8_t>(group >> 8));
  } else if (collected == 2) {
    group <<= 12;
    out.push_back(static_cast<uint8_t>(group >> 16));
  }
  return out;
}

Bytes dataFromBase64String(std::optional<std::string_view> string) {
  if (!string || isBlank(*string)) return {};
  return newBase64Decode(*string);
}

std::string base64EncodedString(const Bytes& data) { return newBase64Encode(data.data(), data.size(), true); }

std::string base64EncodedStringWithoutLineBreaks(const Bytes& data) {
  return newBase64Encode(data.data(), data.size(), false);
}

}  // namespace foundation::Base64
