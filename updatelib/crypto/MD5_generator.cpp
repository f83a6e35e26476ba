/*
 * Computes an MD5 digest step by step through an OpenSSL context and gives it as lower-case
 * hexadecimal text. Bytes or whole streams go in through add_data, and stream data passes through
 * the byte version block by block. Taking the digest sets a flag that every later call tests,
 * directly or through the call it makes.
 */
#include "updatelib/crypto/MD5_generator.h"

#include <openssl/evp.h>

#include <new>
#include <stdexcept>

#include "platform/codec/Hex.h"
#include "updatelib/crypto/hash_exception.h"

namespace crypto {
namespace {

constexpr std::streamsize kReadSize = 4096;

// Two lower-case hexadecimal digits per byte, high half first.
std::wstring number_to_string(const unsigned char* bytes, unsigned int length) {
  const std::string digits = platform::hexEncode({bytes, length});
  return std::wstring(digits.begin(), digits.end());
}

}  // namespace

MD5_generator::MD5_generator() : context_(EVP_MD_CTX_new()) {
  // The context is null when OpenSSL could not allocate it.
  if (!context_) throw std::bad_alloc();
  if (EVP_DigestInit(context_.get(), EVP_md5()) != 1)
    throw std::runtime_error("MD5 digest could not be started");
}

MD5_generator::~MD5_generator() = default;

void MD5_generator::add_data(const char* data, std::int32_t count) const {
  // Tested before the count, so even an empty addition throws once the digest is taken.
  if (finished_) throw std::logic_error("MD5 digest already taken");
  if (count < 0) throw std::invalid_argument("negative byte count");
  if (count == 0) return;
  if (EVP_DigestUpdate(context_.get(), data, static_cast<std::size_t>(count)) != 1) {
    throw std::runtime_error("MD5 digest update failed");
  }
}

void MD5_generator::add_data(std::istream& stream) const {
  char buffer[kReadSize];
  while (!stream.fail() && !stream.bad()) {
    stream.read(buffer, kReadSize);
    // The last read falls short and sets the fail bit, but gcount still tells how much arrived.
    // With 4097 bytes the reads give 4096 and 1; with 4096 they give 4096 and 0, and the zero
    // count is ignored.
    add_data(buffer, static_cast<std::int32_t>(stream.gcount()));
  }
}

std::wstring MD5_generator::digest_as_string() const {
  if (finished_) throw std::logic_error("MD5 digest already taken");
  // Set before the final step, so a failure there ends the generator too.
  finished_ = true;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal(context_.get(), digest, &length) != 1) throw std::runtime_error("MD5 digest failed");
  return number_to_string(digest, length);
}

void MD5_generator::check(const std::wstring& expected) const {
  // The comparison uses up the digest, so a generator can be checked once.
  if (digest_as_string() != expected) throw hash_exception(expected);
}

}  // namespace crypto
