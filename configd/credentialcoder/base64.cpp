/*
 * Hands both directions of the codec to the platform functions and copies each result, with a zero
 * behind it, into a buffer whose size is the caller's responsibility.
 */
#include "configd/credentialcoder/base64.h"

#include <cstring>

#include "platform/codec/Base64.h"

namespace credentialcoder {

std::size_t encode_base64(const std::uint8_t* input, char* output, std::size_t length) {
  if (length == 0) return 0;
  const std::string text = platform::base64Encode({input, length});
  std::memcpy(output, text.data(), text.size());
  output[text.size()] = '\0';
  return text.size();
}

std::size_t decode_base64(const char* input, std::uint8_t* output, std::size_t length) {
  if (length == 0) return 0;
  const std::vector<std::uint8_t> bytes = platform::base64DecodeGroups({input, length});
  // A text of 1 to 3 characters has no complete group: nothing is copied, but the zero is still
  // written.
  if (!bytes.empty()) std::memcpy(output, bytes.data(), bytes.size());
  output[bytes.size()] = '\0';
  return bytes.size();
}

}  // namespace credentialcoder
