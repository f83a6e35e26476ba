// Setting an RSA key into a key object has no replacement outside the
// deprecated low-level RSA interface, which the RSA constructor needs.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "updatelib/crypto/public_key.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <climits>
#include <new>

#include "updatelib/crypto/base64.h"

namespace crypto {
namespace {

constexpr std::streamsize kReadSize = 4096;

using digest_context = platform::MdCtxPtr;

digest_context start_sha1() {
  digest_context context(EVP_MD_CTX_new());
  if (!context) throw std::bad_alloc();
  if (EVP_VerifyInit_ex(context.get(), EVP_sha1(), nullptr) != 1) throw std::bad_alloc();
  return context;
}

// Decodes the signature first, so that a malformed one throws even for an empty key.
bool finish(EVP_MD_CTX* context, const std::string& signature, EVP_PKEY* key) {
  const std::vector<std::uint8_t> bytes = base64_decode(signature);
  if (key == nullptr || bytes.size() > static_cast<std::size_t>(UINT_MAX)) return false;
  const int result = EVP_VerifyFinal(context, bytes.data(), static_cast<unsigned int>(bytes.size()), key);
  ERR_clear_error();  // a rejected signature leaves its reasons queued
  return result > 0;
}

}  // namespace

public_key::public_key(x509_st* certificate) : key_(certificate ? X509_get_pubkey(certificate) : nullptr) {}

public_key::public_key(rsa_st* rsa) : key_(EVP_PKEY_new()) {
  if (!key_) throw std::bad_alloc();
  if (rsa == nullptr || EVP_PKEY_set1_RSA(key_.get(), rsa) != 1) key_.reset();
}

public_key::~public_key() = default;

bool public_key::verify_signature(std::istream& stream, const std::string& signature) const {
  digest_context context = start_sha1();
  char buffer[kReadSize];
  bool digested = true;
  while (!stream.fail() && !stream.bad()) {
    stream.read(buffer, kReadSize);
    if (stream.gcount() > 0) {
      digested =
          EVP_VerifyUpdate(context.get(), buffer, static_cast<std::size_t>(stream.gcount())) == 1 && digested;
    }
  }
  return finish(context.get(), signature, digested ? key_.get() : nullptr);
}

bool public_key::verify_signature(const std::string& text, const std::string& signature) const {
  digest_context context = start_sha1();
  const bool digested = EVP_VerifyUpdate(context.get(), text.data(), text.size()) == 1;
  return finish(context.get(), signature, digested ? key_.get() : nullptr);
}

}  // namespace crypto
