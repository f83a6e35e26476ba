#pragma once

#include <openssl/x509.h>

#include <set>
#include <string>

namespace support {

// The revocation list shipped with the library: certificates and
// certificate authorities named by their signature strings
// (QGCCertificateInfo::signatureStringFromCertRef). Read once, then only
// read: safe from several threads.
class QGCRevocationList {
 public:
  // Reads the property list at `path`: a dictionary with the optional arrays
  // "CertificateAuthorities" and "Certificates" of signature strings. A
  // missing or unreadable file gives an empty list; entries that are not
  // texts are skipped.
  explicit QGCRevocationList(const std::string& path);
  // A list always comes from a file.
  QGCRevocationList() = delete;

  // Whether the certificate's signature string is listed under
  // "Certificates" (error line "Certificate was revoked"); NO, with the
  // error line "Unable to determine signature", when it has none.
  bool isCertificateRevoked(X509* certificate) const;
  // The same against "CertificateAuthorities" ("Certificate authority was
  // revoked").
  bool isCertificateAuthorityRevoked(X509* certificate) const;

  const std::set<std::string>& revokedCAs() const { return revokedCAs_; }
  const std::set<std::string>& revokedCertificates() const { return revokedCertificates_; }

 private:
  bool isListed(X509* certificate, const std::set<std::string>& list, const char* revokedLine) const;

  std::set<std::string> revokedCAs_;
  std::set<std::string> revokedCertificates_;
};

}  // namespace support
