/*
 * Wraps the platform's Base64 codec for byte vectors and optional text. Both encoding forms go
 * through newBase64Encode and differ only in the line length passed on; decoding goes through
 * newBase64Decode once nil and blank text are ruled out.
 */
#include "foundation/extensions/Base64.h"

#include "platform/codec/Base64.h"

namespace foundation::Base64 {
namespace {

// Characters per line of the line-broken form.
constexpr size_t kLineLength = 64;

// Empty text counts as blank too, since the loop finds nothing to reject.
bool isBlank(std::string_view text) {
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

}  // namespace

std::string newBase64Encode(const uint8_t* data, size_t length, bool separateLines) {
  return platform::base64Encode({data, length}, separateLines ? kLineLength : 0);
}

Bytes newBase64Decode(std::string_view text) { return platform::base64DecodeLenient(text); }

Bytes dataFromBase64String(std::optional<std::string_view> string) {
  if (!string || isBlank(*string)) return {};
  return newBase64Decode(*string);
}

std::string base64EncodedString(const Bytes& data) { return newBase64Encode(data.data(), data.size(), true); }

std::string base64EncodedStringWithoutLineBreaks(const Bytes& data) {
  return newBase64Encode(data.data(), data.size(), false);
}

}  // namespace foundation::Base64
