#pragma once

// Public-format signature files made by tests (and the benchmark): hexadecimal
// text, signature containers with their MD5 and digital signature, and the
// key that signs them. Test support only.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/codec/OpenSsl.h"
#include "platform/engine/compiler/PublicFormats.h"
#include "platform/engine/format/Compiler.h"
#include "testing/enginefixture/ArchiveMaker.h"

namespace enginefixture {

// The bytes as lower-case hexadecimal text.
std::string hexOf(std::string_view bytes);
std::string md5Hex(std::string_view bytes);
std::string sha1Hex(std::string_view bytes);
std::string sha256Hex(std::string_view bytes);

// An Ed25519 key signing containers.
class ContainerKey {
 public:
  ContainerKey();
  std::string publicPem() const;
  // Base64 of the signature of the text.
  std::string sign(std::string_view text) const;

 private:
  platform::PkeyPtr key_;
};

// A container: its header (with the body's MD5, or `md5` when given, and
// the key's signature of that MD5, or "not-signed"), then a gzip'd tar of the
// files.
std::string makeSignatureContainer(const std::vector<TarMember>& files, const ContainerKey* key = nullptr,
                                   std::optional<std::string> md5 = std::nullopt);

// Adds inputs as quarix-vdlc reads them (name and content each) to the
// compile; answers the compiler's account.
vdlc::CompileReport addSources(vdl::CompileOptions& options,
                               const std::vector<std::pair<std::string, std::string>>& sources,
                               const std::optional<std::string>& key = std::nullopt);

}  // namespace enginefixture
