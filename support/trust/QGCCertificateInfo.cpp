/*
 * Reads names, serial number, signature and dates out of an X.509 certificate and returns them as
 * plain text, dates and dictionaries keyed by dotted identifiers. Both names go through nameInfo,
 * both hexadecimal texts through spacedHex and the certificate's dates through dateOf, so each
 * kind has one form throughout. No state is kept between calls. Other code compares these results
 * for equality to find certificates, so a change of format also changes what matches.
 */
#include "support/trust/QGCCertificateInfo.h"

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <cmath>
#include <ctime>

#include "platform/codec/Hex.h"

namespace support {
namespace {

// "%02X " for each byte, the last blank trimmed.
std::string spacedHex(const unsigned char* bytes, int length) {
  // Each byte gives exactly two digits, so the loop can step by two: bytes 3A 0F become "3A0F" and
  // then "3A 0F".
  const std::string digits =
      platform::hexEncode(std::span(bytes, static_cast<std::size_t>(length)), platform::HexCase::upper);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    if (i > 0) text += ' ';
    text.append(digits, i, 2);
  }
  return text;
}

std::string oidText(const ASN1_OBJECT* object) {
  char text[128] = "";
  // The last argument asks for the dotted number instead of a name. The return value is the full
  // length even when the buffer was too small, so an identifier that does not fit gives an empty
  // string, not a shortened one.
  const int length = OBJ_obj2txt(text, sizeof text, object, 1);
  return length > 0 && static_cast<std::size_t>(length) < sizeof text ? std::string(text) : std::string();
}

std::optional<std::string> entryText(const X509_NAME_ENTRY* entry) {
  unsigned char* utf8 = nullptr;
  // OpenSSL allocates the converted text, which must be released with OPENSSL_free. A length of
  // zero is a valid empty value; only a negative one is a failure.
  const int length = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entry));
  if (length < 0) return std::nullopt;
  std::string text(reinterpret_cast<char*>(utf8), static_cast<std::size_t>(length));
  OPENSSL_free(utf8);
  return text;
}

// Name attributes in order; `collectCommonNames` gathers every common name
// into one array.
platform::Dictionary nameInfo(const X509_NAME* name, bool collectCommonNames) {
  platform::Dictionary info;
  if (name == nullptr) return info;
  platform::Array commonNames;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const std::string oid = oidText(X509_NAME_ENTRY_get_object(entry));
    auto value = entryText(entry);
    // An attribute that cannot be read is left out, and the rest of the name is still returned.
    if (oid.empty() || !value) continue;
    if (collectCommonNames && oid == kQGCCommonName) {
      commonNames.emplace_back(std::move(*value));
      // The array is stored again after each common name: for "A" and "B" the entry is first
      // ["A"], then ["A", "B"]. A single common name is an array too.
      info.set(kQGCCommonName, platform::Value(commonNames));
    } else {
      info.set(oid, platform::Value(std::move(*value)));
    }
  }
  return info;
}

std::optional<platform::Date> dateOf(const ASN1_TIME* time) {
  std::tm parts{};
  // The null check must come first, because ASN1_TIME_to_tm takes a null time to mean the current
  // time.
  if (time == nullptr || ASN1_TIME_to_tm(time, &parts) != 1) return std::nullopt;
  // timegm reads the parts as UTC; mktime would shift the date by the local time zone.
  return platform::Date::fromUnixTime(static_cast<double>(::timegm(&parts)));
}

}  // namespace

std::optional<std::string> QGCCertificateInfo::signatureStringFromCertRef(X509* certificate) {
  if (certificate == nullptr) return std::nullopt;
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, certificate);
  if (signature == nullptr || ASN1_STRING_length(signature) <= 0) return std::nullopt;
  return spacedHex(ASN1_STRING_get0_data(signature), ASN1_STRING_length(signature));
}

platform::Dictionary QGCCertificateInfo::issuerInfoFromCertificate(X509* certificate) {
  // With `false`, a common name is plain text here, so issuer and subject dictionaries differ in
  // form even for a self-signed certificate.
  return certificate ? nameInfo(X509_get_issuer_name(certificate), false) : platform::Dictionary();
}

platform::Dictionary QGCCertificateInfo::subjectInfoFromCertificate(X509* certificate) {
  return certificate ? nameInfo(X509_get_subject_name(certificate), true) : platform::Dictionary();
}

std::optional<std::string> QGCCertificateInfo::serialNumberFromCertificate(X509* certificate) {
  const ASN1_INTEGER* serial = certificate ? X509_get0_serialNumber(certificate) : nullptr;
  if (serial == nullptr || ASN1_STRING_length(serial) <= 0) return std::nullopt;
  const std::string digits = spacedHex(ASN1_STRING_get0_data(serial), ASN1_STRING_length(serial));
  // The bytes hold only the magnitude and the type holds the sign: 418 gives "01 A2" and -418
  // gives "-01 A2".
  return ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER ? "-" + digits : digits;
}

platform::Dictionary QGCCertificateInfo::validityInfoFromCertificate(X509* certificate) {
  platform::Dictionary info;
  if (certificate == nullptr) return info;
  if (auto date = dateOf(X509_get0_notBefore(certificate))) info.set(kQGCValidityNotBefore, *date);
  if (auto date = dateOf(X509_get0_notAfter(certificate))) info.set(kQGCValidityNotAfter, *date);
  // Unlike the two dates above, which are borrowed from the certificate, this is a new object that
  // must be freed here. It is null when the extension is absent.
  if (auto* invalidity = static_cast<ASN1_GENERALIZEDTIME*>(
          X509_get_ext_d2i(certificate, NID_invalidity_date, nullptr, nullptr))) {
    if (auto date = dateOf(invalidity)) info.set(kQGCInvalidityDate, *date);
    ASN1_GENERALIZEDTIME_free(invalidity);
  }
  return info;
}

platform::Date QGCCertificateInfo::dateWithAbsoluteTime(double seconds) {
  // floor and not truncation, so that times before the reference date also move toward the past:
  // 1.9 gives 1 and -0.5 gives -1.
  return platform::Date{std::floor(seconds)};
}

}  // namespace support
