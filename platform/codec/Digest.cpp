/*
 * Computes a message digest in one OpenSSL call and returns it as raw bytes or as hexadecimal
 * text.
 */
#include "platform/codec/Digest.h"

#include <openssl/evp.h>

#include "platform/codec/Hex.h"

namespace platform {

std::vector<std::uint8_t> digest(DigestAlgorithm algorithm, std::string_view data) {
  // Whatever is neither md5 nor sha1 ends up as SHA-256, so a new enumerator needs its own branch
  // here.
  const EVP_MD* md = algorithm == DigestAlgorithm::md5    ? EVP_md5()
                     : algorithm == DigestAlgorithm::sha1 ? EVP_sha1()
                                                          : EVP_sha256();
  unsigned char bytes[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), bytes, &length, md, nullptr) != 1) return {};
  return std::vector<std::uint8_t>(bytes, bytes + length);
}

std::string digestHex(DigestAlgorithm algorithm, std::string_view data) {
  return hexEncode(digest(algorithm, data));
}

}  // namespace platform
