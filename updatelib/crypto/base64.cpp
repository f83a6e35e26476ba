/*
 * Converts between bytes and base64 text on top of the platform codec; decoding filters the text
 * first, so the group check and the padding count see only alphabet characters and '='.
 */
#include "updatelib/crypto/base64.h"

#include <algorithm>
#include <stdexcept>

#include "platform/codec/Base64.h"

namespace crypto {
namespace {

bool kept(char c) { return c == '=' || platform::base64Value(c) >= 0; }

}  // namespace

std::string base64_encode(const std::vector<std::uint8_t>& bytes) { return platform::base64Encode(bytes); }

std::vector<std::uint8_t> base64_decode(const std::string& text) {
  if (text.empty()) return {};
  std::string clean;
  clean.reserve(text.size());
  std::copy_if(text.begin(), text.end(), std::back_inserter(clean), kept);
  if (clean.size() % 4 != 0) throw std::runtime_error("Could not decode64 string " + text + "\n");
  // Every "=" kept stands for one byte less at the end, wherever it stood.
  const auto padding = static_cast<std::size_t>(std::count(clean.begin(), clean.end(), '='));
  std::vector<std::uint8_t> bytes = platform::base64DecodeGroups(clean);
  // "Zg==" decodes to 3 bytes and its padding of 2 leaves 1. Padding that reaches or exceeds the
  // byte count gives an empty vector, as the unsigned difference would wrap.
  bytes.resize(padding < bytes.size() ? bytes.size() - padding : 0);
  return bytes;
}

}  // namespace crypto
