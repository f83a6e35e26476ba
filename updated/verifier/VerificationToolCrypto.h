#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "platform/codec/OpenSsl.h"

// Digest, signature and certificate-path checks of the package verifier, over libcrypto.
namespace VerificationToolCrypto {

// RSA PKCS #1 v1.5 over the SHA-1 of the stream (read 4096 bytes at a time):
// 1 verified, 0 not, negative on an error.
int verify_signature(std::istream& stream, const std::vector<std::uint8_t>& signature, EVP_PKEY* key);

// The signer certificate's path through the chain to the root certificate
// file, checked against the revocation lists of `crlPath` when that file is
// not empty (an empty path: no list at all). True, or it throws.
bool verify_certificate_path(X509* signer, const std::string& rootPath, const std::vector<X509*>& chain,
                             const std::string& crlPath);

// The store's callback: records each failure in the certificate tracker.
int verify_callback(int ok, X509_STORE_CTX* context);

// OpenSSL's verification text for the context's error, "; " and the common
// name of the certificate it concerns.
std::string MakeErrString(X509_STORE_CTX* context, std::string* commonName);

// Base64 text with line feeds through OpenSSL's filter, 512 bytes at a time.
std::vector<std::uint8_t> base64_decode(const std::string& text);
std::vector<std::uint8_t> BIO_read_all(BIO* bio);
// A PEM certificate, or null.
platform::X509Ptr X509_decode(const std::string& pem);

// The SHA-1 of a stream read 4096 bytes at a time: raw, and as 40 lower-case hex digits.
std::vector<std::uint8_t> sha1(std::istream& stream);
std::string sha1_hex(std::istream& stream);
std::string hex(const std::vector<std::uint8_t>& bytes);

}  // namespace VerificationToolCrypto
