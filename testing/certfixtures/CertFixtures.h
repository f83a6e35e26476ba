#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codec/OpenSsl.h"

// Certificates, revocation lists and document signatures made at run time for
// tests: a vendor-like hierarchy (root, intermediate, signers), revoked,
// expired and foreign signers, and RSA-SHA1 signatures over documents such as
// catalogues, customer files and manifests. Everything is PEM or base64 text,
// the forms in which the product meets them.
namespace certfixtures {

using KeyPtr = platform::PkeyPtr;
using CertificatePtr = platform::X509Ptr;

// Validity relative to the moment the certificate is made.
struct CertificateOptions {
  long notBeforeDays = -1;   // already valid
  long notAfterDays = 3650;  // and for years to come
  int keyBits = 2048;
};

struct CrlOptions {
  long lastUpdateDays = -1;
  long nextUpdateDays = 30;  // a negative value makes a list that is out of date
};

// A certificate with its private key.
class Identity {
 public:
  Identity(KeyPtr key, CertificatePtr certificate);
  Identity(const Identity& other);
  Identity& operator=(const Identity& other);
  Identity(Identity&&) noexcept = default;
  Identity& operator=(Identity&&) noexcept = default;
  virtual ~Identity() = default;

  EVP_PKEY* key() const { return key_.get(); }
  X509* certificate() const { return certificate_.get(); }
  std::string commonName() const;
  std::uint64_t serial() const;

  std::string certificatePem() const;
  std::string privateKeyPem() const;  // unencrypted PKCS #8
  std::string publicKeyPem() const;

  // RSA PKCS #1 v1.5 signature over the SHA-1 digest of the data: raw bytes,
  // and as base64 on one line.
  std::vector<std::uint8_t> signSha1(std::string_view data) const;
  std::string signSha1Base64(std::string_view data) const;
  // The same signature made from a SHA-1 digest computed elsewhere (20 bytes),
  // for checking that a verifier digests what it is given.
  std::vector<std::uint8_t> signSha1Digest(const std::vector<std::uint8_t>& digest) const;

 private:
  KeyPtr key_;
  CertificatePtr certificate_;
};

// A certification authority: issues certificates and revocation lists.
class Authority : public Identity {
 public:
  // A self-signed root.
  static Authority makeRoot(const std::string& commonName, const CertificateOptions& options = {});

  // An intermediate authority under this one.
  Authority makeIntermediate(const std::string& commonName, const CertificateOptions& options = {});

  // An end-entity signing certificate under this authority.
  Identity issue(const std::string& commonName, const CertificateOptions& options = {});

  // A TLS server certificate under this authority naming each host (a DNS
  // name or an IP address literal) as a subject alternative name, fit for
  // server authentication; the first host is also its common name.
  Identity issueServer(const std::vector<std::string>& hosts, const CertificateOptions& options = {});

  // An end-entity certificate for a certificate signing request in PEM: its
  // subject and public key, once its signature verifies (else it throws).
  CertificatePtr issueForRequest(const std::string& requestPem, const CertificateOptions& options = {});

  // Later revocation lists of this authority list the certificate.
  void revoke(const Identity& issued);

  // A revocation list signed by this authority, listing what it revoked.
  std::string crlPem(const CrlOptions& options = {}) const;

 private:
  Authority(KeyPtr key, CertificatePtr certificate);
  enum class Kind { authority, signer, server };
  CertificatePtr sign(EVP_PKEY* subjectKey, const std::string& commonName, Kind kind,
                      const CertificateOptions& options, const std::string& alternativeNames = {});

  std::uint64_t nextSerial_ = 2;
  std::vector<std::uint64_t> revoked_;
};

// The hierarchy most tests need. The intermediate's revocation list names the
// revoked signer; the root's names nothing.
struct StandardPki {
  Authority root;
  Authority intermediate;
  Identity signer;
  Identity revokedSigner;
  Identity expiredSigner;
  Authority foreignRoot;
  Identity foreignSigner;  // issued by foreignRoot
  std::string rootCrl;
  std::string intermediateCrl;

  static StandardPki make(int keyBits = 2048);
};

// One StandardPki per process, made on first use: key generation is slow,
// and the set never changes once made.
const StandardPki& sharedPki();

// The host the server certificates of ServerPki name; libcurl resolves every
// name under "localhost" to the loopback addresses without asking a resolver.
inline constexpr const char* kServerHost = "feedback.localhost";

// TLS servers for tests: a root and intermediate of their own, a server for
// kServerHost and 127.0.0.1, one for another host, an expired one and one
// under a root nobody trusts.
struct ServerPki {
  Authority root;
  Authority intermediate;
  Identity server;
  Identity otherHostServer;  // names "other.localhost" only
  Identity expiredServer;
  Authority foreignRoot;
  Identity foreignServer;  // names kServerHost, issued by foreignRoot

  static ServerPki make(int keyBits = 2048);
};

// One ServerPki per process, made on first use.
const ServerPki& sharedServerPki();

// A copy of the certificate whose signature is empty (zero bytes), as a
// damaged or crafted certificate may arrive.
CertificatePtr withEmptySignature(X509* certificate);

// A PEM text of several certificates, in order.
std::string concatenatePem(const std::vector<const Identity*>& certificates);

}  // namespace certfixtures
