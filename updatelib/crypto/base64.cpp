#include "updatelib/crypto/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <climits>
#include <stdexcept>

namespace crypto {
namespace {

bool kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

[[noreturn]] void cannot_decode(const std::string& text) {
  throw std::runtime_error("Could not decode64 string " + text + "\n");
}

}  // namespace

std::string base64_encode(const std::vector<std::uint8_t>& bytes) {
  if (bytes.empty()) return "";
  if (bytes.size() > static_cast<std::size_t>(INT_MAX / 4 * 3))
    throw std::length_error("base64 input too long");
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                     static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::vector<std::uint8_t> base64_decode(const std::string& text) {
  if (text.empty()) return {};
  std::string clean;
  clean.reserve(text.size());
  std::copy_if(text.begin(), text.end(), std::back_inserter(clean),
               [](char c) { return kept(static_cast<unsigned char>(c)); });
  const auto padding = static_cast<std::size_t>(std::count(clean.begin(), clean.end(), '='));
  if (clean.size() > static_cast<std::size_t>(INT_MAX)) cannot_decode(text);

  const std::size_t expected = 3 * ((clean.size() + 3) / 4);
  std::vector<std::uint8_t> bytes(expected + 1);
  const int decoded = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(clean.data()),
                                      static_cast<int>(clean.size()));
  if (decoded < 0 || static_cast<std::size_t>(decoded) != expected) cannot_decode(text);
  // A text of nothing but padding has more '=' than bytes.
  bytes.resize(padding < expected ? expected - padding : 0);
  return bytes;
}

}  // namespace crypto
