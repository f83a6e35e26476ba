/*
 * Keeps secret bytes in a vector and overwrites them before they are dropped or replaced.
 * Appending reserves through reserveWiped first, so the vector does not reallocate on its own and
 * free an unwiped buffer.
 */
#include "platform/codec/Secret.h"

#include <openssl/crypto.h>

#include <algorithm>

namespace platform {

void wipeBytes(void* bytes, std::size_t size) {
  if (bytes && size) OPENSSL_cleanse(bytes, size);
}

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) assign(other.view());
  return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    // Wiped here because the vector's move assignment would release the old buffer with its bytes
    // intact.
    clear();
    bytes_ = std::move(other.bytes_);
    other.bytes_.clear();
  }
  return *this;
}

void SecretText::reserveWiped(std::size_t size) {
  if (size <= bytes_.capacity()) return;
  std::vector<char> larger;
  // Doubling keeps repeated appends cheap: from capacity 16, a need of 17 asks for 32.
  larger.reserve(std::max(size, 2 * bytes_.capacity()));
  larger.assign(bytes_.begin(), bytes_.end());
  clear();
  bytes_ = std::move(larger);
}

void SecretText::assign(std::string_view text) {
  clear();
  append(text);
}

void SecretText::append(std::string_view text) {
  reserveWiped(bytes_.size() + text.size());
  bytes_.insert(bytes_.end(), text.begin(), text.end());
}

void SecretText::clear() {
  wipeBytes(bytes_.data(), bytes_.size());
  bytes_.clear();
}

bool constantTimeEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace platform
