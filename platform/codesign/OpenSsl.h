#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Owning handles and small helpers over OpenSSL, for the code-signing layer.
namespace platform::codesign {

struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Sha256 = std::array<uint8_t, 32>;

// Every certificate of a PEM text, in order.
std::vector<X509Ptr> readCertificates(std::string_view pem);
std::string certificatePem(X509* cert);
PkeyPtr readPrivateKey(std::string_view pem);
std::string privateKeyPem(EVP_PKEY* key);

// SHA-256 of the DER form of a certificate.
Sha256 certificateFingerprint(X509* cert);

std::string hex(const uint8_t* data, size_t size);
std::optional<std::vector<uint8_t>> unhex(std::string_view text);
std::string base64(const std::vector<uint8_t>& data);
std::optional<std::vector<uint8_t>> unbase64(std::string_view text);

// The bytes of a regular file; nothing for anything else (a FIFO, a device,
// a folder), for a file that cannot be read and for one larger than maxSize.
std::optional<std::string> readFile(const std::string& path, size_t maxSize = SIZE_MAX);
bool writeFileAtomically(const std::string& path, std::string_view contents, int mode = 0644);

}  // namespace platform::codesign
