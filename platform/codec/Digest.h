#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One-shot message digests over OpenSSL, for protocols that name their
// algorithm by text (HTTP Digest authentication) or need a digest's hex text.
namespace platform {

enum class DigestAlgorithm { md5, sha1, sha256 };

// The digest of the bytes; empty only when OpenSSL cannot compute it.
std::vector<std::uint8_t> digest(DigestAlgorithm algorithm, std::string_view data);
// The same as lower-case hexadecimal text.
std::string digestHex(DigestAlgorithm algorithm, std::string_view data);

}  // namespace platform
