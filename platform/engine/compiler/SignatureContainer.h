#pragma once

// Signature containers (.cvd, .cld): a 512-byte header
//   ClamAV-VDB:build time:version:signature count:functionality level:MD5:digital signature:builder:build
//   time in seconds
// (padded with blanks), then a gzip'd tar (or a plain tar) of signature
// files. The body's MD5 must be the header's. The digital signature is
// base64 of a signature over the header's MD5 text (SHA-256 for RSA and EC
// keys), checked against the PEM public key of install setting
// "engine"/"SignatureDataKey"; without a key it is not checked, and the
// report says so.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/compiler/PublicFormats.h"

namespace vdlc {

inline constexpr size_t kContainerHeaderSize = 512;
inline constexpr const char* kSignatureKeyGroup = "engine";
inline constexpr const char* kSignatureKeyName = "SignatureDataKey";

struct ContainerFile {
  std::string name;
  std::string bytes;
};

// The files of a container, or nothing when it is refused (the refusal is
// in the report). `key`: the public key's PEM text, none when unset.
std::optional<std::vector<ContainerFile>> readContainer(const std::string& fileName, std::string_view bytes,
                                                        const std::optional<std::string>& key,
                                                        CompileReport& report);

}  // namespace vdlc
