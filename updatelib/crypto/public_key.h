#pragma once

#include <istream>
#include <string>

#include "platform/codec/OpenSsl.h"

struct rsa_st;

namespace crypto {

// A public key for checking RSA signatures over SHA-1. A key made from an
// empty certificate is empty and verifies nothing.
class public_key {
 public:
  // The certificate's key; a null certificate gives an empty key.
  explicit public_key(x509_st* certificate);
  // A key object set to the RSA key (which keeps its own reference).
  explicit public_key(rsa_st* rsa);
  ~public_key();
  public_key(const public_key&) = delete;
  public_key& operator=(const public_key&) = delete;

  bool empty() const { return !key_; }

  // True only when the base64 signature is a valid signature of the SHA-1
  // digest of the stream (read 4096 bytes at a time until it fails) or of the
  // text. A signature that is not base64 throws std::runtime_error.
  bool verify_signature(std::istream& stream, const std::string& signature) const;
  bool verify_signature(const std::string& text, const std::string& signature) const;

 private:
  platform::PkeyPtr key_;
};

}  // namespace crypto
