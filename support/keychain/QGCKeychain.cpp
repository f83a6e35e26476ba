/*
 * Turns calls on certificates and key labels into work on two separate places: a certificate store
 * and a folder of private keys. Certificates enter as PEM or as X509 objects and leave through
 * deleteMatching, which both public certificate deletions feed with a predicate. A request for
 * signing starts from a key label: the label is translated to an endpoint name, its key is read or
 * made, and signingRequest puts name and public key into signed PEM. Failures found here are
 * reported through setKeychainError, while the key folder receives the caller's error object
 * directly.
 */
#include "support/keychain/QGCKeychain.h"

#include <openssl/pem.h>

#include "platform/codesign/OpenSsl.h"
#include "support/trust/QGCCertificateInfo.h"

namespace support {
namespace {

// Replaces the prefix `from` by `to`; nothing when the text lacks `from`.
std::optional<std::string> swapPrefix(std::string_view text, std::string_view from, std::string_view to) {
  if (!text.starts_with(from)) return std::nullopt;
  return std::string(to) + std::string(text.substr(from.size()));
}

// BIO_get_mem_data hands out a pointer into the BIO's own buffer, so the bytes are copied into a
// string before the caller's BIO is freed. An empty BIO gives an empty string.
std::string drain(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return size > 0 ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// A request for `key` naming only `commonName`, signed with SHA-256.
std::optional<std::string> signingRequest(EVP_PKEY* key, const std::string& commonName,
                                          foundation::Error* error) {
  platform::X509ReqPtr request(X509_REQ_new());
  platform::X509NamePtr name(X509_NAME_new());
  // Version 0 is the encoded value of a version 1 request, the one PKCS #10 defines.
  if (!request || !name || X509_REQ_set_version(request.get(), 0) != 1) {
    setKeychainError(error, kQGCKeychainErrorKey, "The certificate signing request could not be made");
    return std::nullopt;
  }
  // The length is passed explicitly, and -1 with 0 appends the entry as a new component of its
  // own. OpenSSL limits a common name to 64 characters; "QuarixEP-" takes 9, so a suffix longer
  // than 55 ends in this error.
  if (X509_NAME_add_entry_by_txt(name.get(), "CN", MBSTRING_UTF8,
                                 reinterpret_cast<const unsigned char*>(commonName.data()),
                                 static_cast<int>(commonName.size()), -1, 0) != 1 ||
      X509_REQ_set_subject_name(request.get(), name.get()) != 1) {
    setKeychainError(error, kQGCKeychainErrorKey,
                     "The common name '" + commonName + "' cannot name a subject");
    return std::nullopt;
  }
  platform::BioPtr bio(BIO_new(BIO_s_mem()));
  // The public key must be set before signing, because the signature covers it together with the
  // subject. X509_REQ_sign returns the signature's size, not 1, hence the test for a positive
  // result.
  if (X509_REQ_set_pubkey(request.get(), key) != 1 || X509_REQ_sign(request.get(), key, EVP_sha256()) <= 0 ||
      !bio || PEM_write_bio_X509_REQ(bio.get(), request.get()) != 1) {
    setKeychainError(error, kQGCKeychainErrorKey, "The certificate signing request could not be signed");
    return std::nullopt;
  }
  return drain(bio.get());
}

}  // namespace

std::optional<std::string> endpointNameForKeyLabel(std::string_view keyLabel) {
  // "QuarixEPKey-7f3a" becomes "QuarixEP-7f3a". Neither tag is a prefix of the other, since they
  // part at the ninth character ('K' against '-'), so an endpoint name is never taken for a key
  // label.
  return swapPrefix(keyLabel, kQGCKeychainKeyTag, kQGCEndpointNameTag);
}

std::optional<std::string> keyLabelForEndpointName(std::string_view endpointName) {
  return swapPrefix(endpointName, kQGCEndpointNameTag, kQGCKeychainKeyTag);
}

QGCKeychain::QGCKeychain() : QGCKeychain(certificateStore(), kQGCKeychainKeyFolder) {}

QGCKeychain::QGCKeychain(std::shared_ptr<platform::certstore::CertificateStore> certificates,
                         std::string keyFolder)
    : certificates_(std::move(certificates)), keys_(std::move(keyFolder)) {}

std::shared_ptr<platform::certstore::CertificateStore> QGCKeychain::certificateStore() {
  return platform::certstore::FolderCertificateStore::forLabel(kQGCKeychainCertificateLabel);
}

platform::X509Ptr QGCKeychain::createFromPEMCertificate(std::string_view pem,
                                                        foundation::Error* error) const {
  auto certificates = platform::codesign::readCertificates(pem);
  if (certificates.empty()) {
    setKeychainError(error, kQGCKeychainErrorInvalidCertificate, "The text holds no PEM certificate");
    return nullptr;
  }
  // Only the first certificate is moved out to the caller; further ones in the text are freed with
  // the vector.
  return std::move(certificates.front());
}

bool QGCKeychain::addToKeychainPEMCertificate(std::string_view pem, foundation::Error* error) const {
  platform::X509Ptr certificate = createFromPEMCertificate(pem, error);
  // When parsing fails, the store is not touched and the error keeps the parser's code. The
  // pointer is only lent to the store call, as the local owner frees its reference on return.
  return certificate && addToKeychainCertificate(certificate.get(), error);
}

bool QGCKeychain::addToKeychainCertificate(X509* certificate, foundation::Error* error) const {
  if (certificate == nullptr) {
    setKeychainError(error, kQGCKeychainErrorInvalidCertificate, "No certificate");
    return false;
  }
  std::string why;
  if (certificates_->add(certificate, &why)) return true;
  setKeychainError(error, kQGCKeychainErrorStore, why);
  return false;
}

bool QGCKeychain::deleteMatching(const std::function<bool(X509*)>& matches, foundation::Error* error) const {
  std::string why;
  const auto removed = certificates_->remove(matches, &why);
  // An unset result means the store itself failed, whereas a count of zero means it worked but
  // nothing matched. Callers can tell the two apart by the error code.
  if (!removed) {
    setKeychainError(error, kQGCKeychainErrorStore, why);
    return false;
  }
  if (*removed == 0) {
    setKeychainError(error, kQGCKeychainErrorNotFound, "No such certificate in the keychain");
    return false;
  }
  return true;
}

bool QGCKeychain::deleteCertificateWithSubjectInfo(const platform::Dictionary& subject,
                                                   foundation::Error* error) const {
  return deleteMatching(
      [&](X509* certificate) {
        // The whole dictionaries must be equal, so a certificate with one more attribute than
        // `subject` does not match.
        return QGCCertificateInfo::subjectInfoFromCertificate(certificate) == subject;
      },
      error);
}

bool QGCKeychain::deleteCertificateWithSubjectInfoAndSerialNumber(const platform::Dictionary& subject,
                                                                  std::string_view serialNumber,
                                                                  foundation::Error* error) const {
  return deleteMatching(
      [&](X509* certificate) {
        // The serial number must be in the exact text form of serialNumberFromCertificate, such as
        // "01 A2". A certificate without a serial compares unequal to any text.
        return QGCCertificateInfo::serialNumberFromCertificate(certificate) == serialNumber &&
               QGCCertificateInfo::subjectInfoFromCertificate(certificate) == subject;
      },
      error);
}

bool QGCKeychain::deleteKeyPairWithKeyLabel(std::string_view keyLabel, foundation::Error* error) const {
  return keys_.remove(keyLabel, error);
}

std::optional<std::string> QGCKeychain::csrInPEMFormatWithKeyLabel(std::string_view keyLabel,
                                                                   foundation::Error* error) const {
  // The label is checked before the key folder is used, so a label without the prefix never leaves
  // a key behind.
  const auto endpointName = endpointNameForKeyLabel(keyLabel);
  if (!endpointName) {
    setKeychainError(
        error, kQGCKeychainErrorNotAnEndpointLabel,
        "The key label '" + std::string(keyLabel) + "' does not begin with " + kQGCKeychainKeyTag);
    return std::nullopt;
  }
  // An existing key is used again, so repeated requests for one label carry the same public key.
  platform::PkeyPtr key = keys_.readOrCreate(keyLabel, error);
  if (!key) return std::nullopt;
  return signingRequest(key.get(), *endpointName, error);
}

}  // namespace support
