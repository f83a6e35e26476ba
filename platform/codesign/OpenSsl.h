#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codec/OpenSsl.h"

// Small helpers over OpenSSL and files, for the code-signing layer.
namespace platform::codesign {

using Sha256 = std::array<uint8_t, 32>;

// Every certificate of a PEM text, in order.
std::vector<X509Ptr> readCertificates(std::string_view pem);
std::string certificatePem(X509* cert);
PkeyPtr readPrivateKey(std::string_view pem);
std::string privateKeyPem(EVP_PKEY* key);

// SHA-256 of the DER form of a certificate.
Sha256 certificateFingerprint(X509* cert);

// The bytes of a regular file; nothing for anything else (a FIFO, a device,
// a folder), for a file that cannot be read and for one larger than maxSize.
std::optional<std::string> readFile(const std::string& path, size_t maxSize = SIZE_MAX);
bool writeFileAtomically(const std::string& path, std::string_view contents, int mode = 0644);

}  // namespace platform::codesign
