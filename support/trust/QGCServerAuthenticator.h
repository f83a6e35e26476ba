#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/certstore/CertificateStore.h"
#include "platform/core/Mutex.h"
#include "platform/http/AuthenticationChallenge.h"
#include "platform/trust/TrustEvaluator.h"
#include "support/trust/QGCRevocationList.h"

namespace support {

// The label under which the installation keeps the extra anchors of server
// trust (a certificate store of the platform layer).
inline constexpr const char* kServerCertLabel = "Server_Cert_Label";

// Decides whether an HTTPS server may be trusted: no certificate the server
// presents may be revoked or unreadable, its certificate must verify for the
// host with the system's anchors plus those of the "Server_Cert_Label"
// store, and no certificate of the verified chain, anchor included, may be a
// revoked authority.
//
// Threads: the loading calls belong to set-up, before the authenticator
// serves connections; the decision may run on any thread and several at
// once (it is serialised by the authenticator's lock), as may the accessors.
class QGCServerAuthenticator {
 public:
  using X509Ptr = platform::X509Ptr;

  // Anchors come from `anchorStore` (the "Server_Cert_Label" store unless a
  // test gives another) and the evaluation from `evaluator`, which must
  // outlive the authenticator.
  explicit QGCServerAuthenticator(
      std::shared_ptr<platform::certstore::CertificateStore> anchorStore = serverCertificateStore(),
      const platform::trust::TrustEvaluator& evaluator = platform::trust::OpenSslTrustEvaluator::standard());
  QGCServerAuthenticator(const QGCServerAuthenticator&) = delete;
  QGCServerAuthenticator& operator=(const QGCServerAuthenticator&) = delete;

  // The installation's "Server_Cert_Label" store.
  static std::shared_ptr<platform::certstore::CertificateStore> serverCertificateStore();

  void loadRevocationList(const std::string& path) QX_EXCLUDES(mutex_);
  // Appends the folder's certificate files (extension "der", at most 20 from
  // one folder) to certificateData; nothing for an empty path or a folder
  // that cannot be listed.
  void loadCertificates(const std::string& folder) QX_EXCLUDES(mutex_);
  // A regular file (not a link) under 1 MiB; otherwise the error line
  // "Unable to aquire attributes of <path>; error: <error>".
  bool isCertificateFileAttributesValid(const std::string& path) const;
  // Builds `certificates` from certificateData once, leaving out revoked
  // authorities, and clears the data.
  void createCertificateAnchors() QX_EXCLUDES(mutex_);
  // Whether the revocation list names the certificate as a revoked authority.
  bool isRevoked(X509* certificate) const QX_EXCLUDES(mutex_);

  // Decides and answers the challenge: useCredential when trusted,
  // cancelAuthenticationChallenge when not. A challenge of another method is
  // answered without a credential.
  void verifyServerAuthenticationForChallenge(platform::http::AuthenticationChallenge& challenge)
      QX_EXCLUDES(mutex_);
  // Only server-trust challenges.
  static bool canAuthenticateAgainstProtectionSpace(const platform::http::ProtectionSpace& space);

  std::vector<X509Ptr> certificates() const QX_EXCLUDES(mutex_);
  std::vector<std::vector<std::uint8_t>> certificateData() const QX_EXCLUDES(mutex_);
  bool isTrusted() const QX_EXCLUDES(mutex_);
  std::shared_ptr<const QGCRevocationList> revocationList() const QX_EXCLUDES(mutex_);

 private:
  bool decide(const platform::http::AuthenticationChallenge& challenge) QX_REQUIRES(mutex_);
  bool chainIsUnrevoked(const platform::trust::ServerTrust& trust) const QX_REQUIRES(mutex_);
  bool verifiedChainHasNoRevokedAuthority(const std::vector<X509Ptr>& chain) const QX_REQUIRES(mutex_);

  const std::shared_ptr<platform::certstore::CertificateStore> anchorStore_;
  const platform::trust::TrustEvaluator& evaluator_;
  mutable platform::Mutex mutex_;
  std::vector<X509Ptr> certificates_ QX_GUARDED_BY(mutex_);
  bool certificatesBuilt_ QX_GUARDED_BY(mutex_) = false;
  std::vector<std::vector<std::uint8_t>> certificateData_ QX_GUARDED_BY(mutex_);
  bool isTrusted_ QX_GUARDED_BY(mutex_) = false;
  std::shared_ptr<const QGCRevocationList> revocationList_ QX_GUARDED_BY(mutex_);
};

}  // namespace support
