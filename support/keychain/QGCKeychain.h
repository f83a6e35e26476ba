#pragma once

#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/extensions/Error.h"
#include "platform/certstore/CertificateStore.h"
#include "platform/codec/OpenSsl.h"
#include "platform/value/Value.h"
#include "support/keychain/KeyPairFolder.h"
#include "support/keychain/QGCKeychainError.h"

namespace support {

// An endpoint certificate's common name is kQGCEndpointNameTag followed by a
// suffix; the key label of its key pair is kQGCKeychainKeyTag followed by
// the same suffix.
inline constexpr const char* kQGCEndpointNameTag = "QuarixEP-";
inline constexpr const char* kQGCKeychainKeyTag = "QuarixEPKey-";

// The heartbeat's certificates (CA, appliance and endpoint certificates)
// live in a store of their own, never among the anchors of server trust
// ("Server_Cert_Label"); their key pairs in a root-only key folder.
inline constexpr const char* kQGCKeychainCertificateLabel = "Heartbeat_Cert_Label";
inline constexpr const char* kQGCKeychainKeyFolder = "/Library/Quarix Anti-Virus/Keys/Heartbeat";

// The endpoint name of a key label, and back: one prefix replaced by the
// other. A text without the expected prefix has no counterpart.
std::optional<std::string> endpointNameForKeyLabel(std::string_view keyLabel);
std::optional<std::string> keyLabelForEndpointName(std::string_view endpointName);

// The product keychain of the heartbeat feature: certificates identified by
// their subject information (QGCCertificateInfo) and serial number, and one
// key pair per key label. Every operation answers its result and, on
// failure, fills `error` (when given) in kQGCKeychainErrorDomain.
//
// Threads: any; the store and key folder are read and written at each call.
class QGCKeychain {
 public:
  // The installation's store and key folder.
  QGCKeychain();
  QGCKeychain(std::shared_ptr<platform::certstore::CertificateStore> certificates, std::string keyFolder);

  // The installation's certificate store of the heartbeat.
  static std::shared_ptr<platform::certstore::CertificateStore> certificateStore();
  const KeyPairFolder& keyPairs() const { return keys_; }

  // The first certificate of a PEM text; null when there is none.
  platform::X509Ptr createFromPEMCertificate(std::string_view pem, foundation::Error* error) const;
  // YES once the certificate is in the store (also when it already was).
  bool addToKeychainPEMCertificate(std::string_view pem, foundation::Error* error) const;
  bool addToKeychainCertificate(X509* certificate, foundation::Error* error) const;
  // Removes every certificate with that subject information (and serial
  // number); YES when at least one was removed.
  bool deleteCertificateWithSubjectInfo(const platform::Dictionary& subject, foundation::Error* error) const;
  bool deleteCertificateWithSubjectInfoAndSerialNumber(const platform::Dictionary& subject,
                                                       std::string_view serialNumber,
                                                       foundation::Error* error) const;
  // Removes the key pair of the label; YES when there was one.
  bool deleteKeyPairWithKeyLabel(std::string_view keyLabel, foundation::Error* error) const;
  // A certificate signing request in PEM for the label's key pair (made when
  // the label has none), signed with SHA-256, whose subject's one common
  // name is the label's endpoint name. Nothing for a label without the
  // key-label prefix.
  std::optional<std::string> csrInPEMFormatWithKeyLabel(std::string_view keyLabel,
                                                        foundation::Error* error) const;

 private:
  bool deleteMatching(const std::function<bool(X509*)>& matches, foundation::Error* error) const;

  std::shared_ptr<platform::certstore::CertificateStore> certificates_;
  KeyPairFolder keys_;
};

}  // namespace support
