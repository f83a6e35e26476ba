#pragma once

#include <memory>
#include <string>

#include "updatelib/bramble/retailer/shared_ptr.h"
#include "updatelib/crypto/public_key.h"

namespace crypto {

class X509_certificate_impl;

// One X.509 certificate read from PEM text, or none when the text holds no
// readable certificate; an empty certificate fails every check.
class X509_certificate {
 public:
  // Reads the first PEM certificate of the text; never throws for bad text.
  explicit X509_certificate(const std::string& pem);
  ~X509_certificate();
  X509_certificate(const X509_certificate&) = delete;
  X509_certificate& operator=(const X509_certificate&) = delete;

  bool empty() const;

  // The certificate's public key (an empty key for an empty certificate).
  bramble::shared_ptr<public_key> make_public_key() const;

  // 0 when this certificate chains through the untrusted certificates to one
  // of the trusted ones, with every certificate of the chain checked against
  // the revocation lists when any are given; otherwise OpenSSL's verification
  // error number (X509_verify_cert_error_string gives its text), or 1 for
  // input that could not be used. All three are PEM texts; only the trusted
  // one must hold a certificate. Throws nothing but std::bad_alloc.
  int verify_certificate_chain(const std::string& untrusted, const std::string& trusted,
                               const std::string& revocation_lists) const;

 private:
  std::unique_ptr<X509_certificate_impl> impl_;
};

// OpenSSL's text for a result of verify_certificate_chain.
std::string verification_error_text(int result);

}  // namespace crypto
