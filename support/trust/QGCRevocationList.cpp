/*
 * Answers whether a certificate's signature text stands in one of two sets. The constructor fills
 * both sets from a property list, and both public questions go through isListed, differing only in
 * the set searched and the line logged on a hit.
 */
#include "support/trust/QGCRevocationList.h"

#include "foundation/logger/Logger.h"
#include "platform/plist/Plist.h"
#include "support/trust/QGCCertificateInfo.h"

namespace support {
namespace {

// A value that is not an array gives an empty set, and duplicate texts collapse into one entry.
std::set<std::string> textsOf(const platform::Value& list) {
  std::set<std::string> texts;
  if (const platform::Array* items = list.asArray())
    for (const platform::Value& item : *items)
      if (const std::string* text = item.asString()) texts.insert(*text);
  return texts;
}

}  // namespace

QGCRevocationList::QGCRevocationList(const std::string& path) {
  const auto content = platform::plist::read(path);
  const platform::Dictionary* dictionary = content ? content->asDictionary() : nullptr;
  // Both sets stay empty, so no certificate counts as listed.
  if (dictionary == nullptr) return;
  if (const platform::Value* authorities = dictionary->find("CertificateAuthorities"))
    revokedCAs_ = textsOf(*authorities);
  if (const platform::Value* certificates = dictionary->find("Certificates"))
    revokedCertificates_ = textsOf(*certificates);
}

bool QGCRevocationList::isListed(X509* certificate, const std::set<std::string>& list,
                                 const char* revokedLine) const {
  const auto signature = QGCCertificateInfo::signatureStringFromCertRef(certificate);
  // False here does not mean the signature was compared; QGCServerAuthenticator::chainIsUnrevoked
  // therefore tests for the signature text itself.
  if (!signature) {
    QUARIX_LOG(platform::ASL_LEVEL_ERR, "Unable to determine signature");
    return false;
  }
  if (list.count(*signature) == 0) return false;
  QUARIX_LOG(platform::ASL_LEVEL_ERR, "%s", revokedLine);
  return true;
}

bool QGCRevocationList::isCertificateRevoked(X509* certificate) const {
  return isListed(certificate, revokedCertificates_, "Certificate was revoked");
}

bool QGCRevocationList::isCertificateAuthorityRevoked(X509* certificate) const {
  return isListed(certificate, revokedCAs_, "Certificate authority was revoked");
}

}  // namespace support
