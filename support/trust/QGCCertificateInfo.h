#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string>

#include "platform/value/Value.h"

namespace support {

// Attribute identifiers, the keys of the dictionaries below.
inline constexpr const char* kQGCCommonName = "2.5.4.3";
inline constexpr const char* kQGCCountryName = "2.5.4.6";
inline constexpr const char* kQGCLocalityName = "2.5.4.7";
inline constexpr const char* kQGCOrganizationName = "2.5.4.10";
inline constexpr const char* kQGOrganizationalUnitName = "2.5.4.11";
inline constexpr const char* kQGCInvalidityDate = "2.5.29.24";
inline constexpr const char* kQGCValidityNotBefore = "2.16.840.1.113741.2.1.1.1.6";
inline constexpr const char* kQGCValidityNotAfter = "2.16.840.1.113741.2.1.1.1.7";

// Fields of an X.509 certificate, read with OpenSSL. A null certificate or a
// field it does not have gives none or an empty dictionary. Thread-safe.
class QGCCertificateInfo {
 public:
  // The signature's bytes as upper-case hexadecimal pairs separated by one
  // blank ("3A 0F 9C"); none when the certificate carries no signature bytes.
  static std::optional<std::string> signatureStringFromCertRef(X509* certificate);
  // Attribute identifier → text for each attribute of the issuer's name (a
  // repeated attribute keeps its last value).
  static platform::Dictionary issuerInfoFromCertificate(X509* certificate);
  // The same for the subject, except that every common name goes, in order,
  // into one array under kQGCCommonName.
  static platform::Dictionary subjectInfoFromCertificate(X509* certificate);
  // The serial number in the form of the signature string: the big-endian
  // bytes of its magnitude as blank-separated hexadecimal pairs ("01 A2"),
  // "-" before a negative one. The one text form of serial numbers.
  static std::optional<std::string> serialNumberFromCertificate(X509* certificate);
  // The dates present among not-before, not-after and invalidity date,
  // under their identifiers.
  static platform::Dictionary validityInfoFromCertificate(X509* certificate);
  // The date that many seconds after 1 January 2001 00:00:00 GMT, to the
  // whole second (fractions are dropped toward the past).
  static platform::Date dateWithAbsoluteTime(double seconds);
};

}  // namespace support
