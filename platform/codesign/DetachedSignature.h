#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codesign/OpenSsl.h"

namespace platform::codesign {

// A signature file (text):
//   Quarix-Code-Signature: 1
//   Identifier: <identifier>
//   Digest-SHA256: <64 hex digits of the sealed digest>
//   Signature: <base64 signature by the leaf's key>
//   <blank line>
//   <PEM certificates: leaf first, then intermediates, then the root>
// The signature is RSA (PKCS #1 v1.5) with SHA-256 over signedMessage().
struct DetachedSignature {
  std::string identifier;
  Sha256 digest{};
  std::vector<uint8_t> signature;
  std::vector<X509Ptr> chain;

  std::string serialize() const;
  static std::optional<DetachedSignature> parse(std::string_view text);
  static std::string signedMessage(const std::string& identifier, const Sha256& digest);
};

// A key and the certificate chain that goes with it (leaf first).
struct SigningIdentity {
  PkeyPtr key;
  std::vector<X509Ptr> chain;

  // Reads "<dir>/leaf.key" and "<dir>/chain.pem".
  static std::optional<SigningIdentity> load(const std::string& dir);
};

// Seals the file or bundle at `path` and writes its signature (replacing an
// old one). False when the item cannot be read or the key cannot sign.
bool signCode(const std::string& path, const std::string& identifier, const SigningIdentity& identity);

// A development signing chain: a self-signed root, an intermediate that
// carries the developer-certification extension, and a code-signing leaf whose
// subject has the organisation and unit given. Written to `dir` as root.pem,
// intermediate.pem, leaf.pem, leaf.key, chain.pem (leaf, intermediate, root);
// the root and intermediate keys are not kept.
struct ChainSubject {
  std::string organization;
  std::string unit;
  std::string commonName = "Developer ID Application";
  std::string rootName = "Quarix Development Root CA";
};
bool createSigningChain(const std::string& dir, const ChainSubject& subject);

// The object identifier of the developer-certification extension the
// intermediate certificate carries.
constexpr const char* kDeveloperIdIntermediateOid = "1.2.840.113635.100.6.2.6";

}  // namespace platform::codesign
