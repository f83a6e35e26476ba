/*
 * Checks how certificate fields are turned into text and dictionaries, from signature and serial
 * number to names and dates. The signature case reads a certificate of the shared test PKI; the
 * name, serial and validity cases build their own with makeCertificate, so the expected values are
 * known exactly. Those certificates are signed with the shared root key but carry their own
 * subject as issuer. Null certificates and missing fields are covered beside the ordinary values.
 */
#include "support/trust/QGCCertificateInfo.h"

#include <gtest/gtest.h>
#include <openssl/x509v3.h>

#include <regex>

#include "platform/json/Json.h"
#include "testing/certfixtures/CertFixtures.h"

namespace {

using support::QGCCertificateInfo;

// A self-signed certificate with a subject of the test's choosing.
certfixtures::CertificatePtr makeCertificate(const std::vector<std::pair<const char*, const char*>>& subject,
                                             long serial, bool withInvalidityDate = false) {
  const auto& key = certfixtures::sharedPki().root;
  certfixtures::CertificatePtr certificate(X509_new());
  X509* cert = certificate.get();
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions
  // such as the invalidity date below.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  ASN1_TIME_set_string(X509_getm_notBefore(cert), "20240501123000Z");
  ASN1_TIME_set_string(X509_getm_notAfter(cert), "20340501123000Z");
  X509_NAME* name = X509_get_subject_name(cert);
  // Length -1 takes the text up to its terminator, location -1 appends, and set 0 opens a new name
  // component. A repeated field such as CN therefore stays a separate entry, in the order given.
  for (const auto& [field, value] : subject)
    X509_NAME_add_entry_by_txt(name, field, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(value), -1,
                               -1, 0);
  // The name is copied, so this has to follow the loop that fills the subject.
  X509_set_issuer_name(cert, name);
  X509_set_pubkey(cert, key.key());
  if (withInvalidityDate) {
    ASN1_GENERALIZEDTIME* when = ASN1_GENERALIZEDTIME_set(nullptr, 1714566600);  // 2024-05-01 12:30:00 UTC
    // The extension stores an encoded copy, so the time object still belongs to this function and
    // is freed next.
    X509_add1_ext_i2d(cert, NID_invalidity_date, when, 0, 0);
    ASN1_GENERALIZEDTIME_free(when);
  }
  // Signing comes last because the signature covers the fields set above.
  X509_sign(cert, key.key(), EVP_sha256());
  return certificate;
}

TEST(CertificateInfoTest, TheSignatureStringIsSpacedUpperCaseHexWithoutTrailingBlank) {
  X509* certificate = certfixtures::sharedPki().signer.certificate();
  const auto text = QGCCertificateInfo::signatureStringFromCertRef(certificate);
  ASSERT_TRUE(text.has_value());
  EXPECT_TRUE(std::regex_match(*text, std::regex("([0-9A-F]{2} )*[0-9A-F]{2}")));
  const ASN1_BIT_STRING* signature = nullptr;
  X509_get0_signature(&signature, nullptr, certificate);
  // n bytes give 2n digits and n - 1 blanks, so 3n - 1 characters: 256 bytes would give 767.
  EXPECT_EQ(text->size(), 3u * static_cast<std::size_t>(ASN1_STRING_length(signature)) - 1);
  // Two digits and the terminator.
  char first[3];
  std::snprintf(first, sizeof first, "%02X", ASN1_STRING_get0_data(signature)[0]);
  EXPECT_EQ(text->substr(0, 2), first);

  // An empty signature gives no value, the same answer as a null certificate, rather than an empty
  // string.
  const auto damaged = certfixtures::withEmptySignature(certificate);
  EXPECT_FALSE(QGCCertificateInfo::signatureStringFromCertRef(damaged.get()).has_value());
  EXPECT_FALSE(QGCCertificateInfo::signatureStringFromCertRef(nullptr).has_value());
}

TEST(CertificateInfoTest, SubjectCollectsEveryCommonNameWhileIssuerKeepsTheLast) {
  const auto certificate =
      makeCertificate({{"CN", "first.example"}, {"O", "Quarix"}, {"CN", "second.example"}, {"C", "DE"}}, 1);
  // Two CN entries become an array in certificate order, while a field that occurs once stays a
  // plain text.
  EXPECT_EQ(
      QGCCertificateInfo::subjectInfoFromCertificate(certificate.get()),
      (platform::Dictionary{{support::kQGCCommonName, platform::Array{"first.example", "second.example"}},
                            {support::kQGCOrganizationName, "Quarix"},
                            {support::kQGCCountryName, "DE"}}));
  // The issuer holds the same four entries, yet its common name is a single text: the later CN
  // replaces the earlier.
  EXPECT_EQ(QGCCertificateInfo::issuerInfoFromCertificate(certificate.get()),
            (platform::Dictionary{{support::kQGCCommonName, "second.example"},
                                  {support::kQGCOrganizationName, "Quarix"},
                                  {support::kQGCCountryName, "DE"}}));
  EXPECT_TRUE(QGCCertificateInfo::subjectInfoFromCertificate(nullptr).empty());
  // Without a CN the key is left out; there is no empty array to handle.
  const auto nameless = makeCertificate({{"O", "Quarix"}}, 1);
  EXPECT_FALSE(
      QGCCertificateInfo::subjectInfoFromCertificate(nameless.get()).contains(support::kQGCCommonName));
}

TEST(CertificateInfoTest, SerialNumbersHaveOneTextForm) {
  // 0x01A2 shows that the leading zero of a byte is kept, 0xFF0000 that a set top bit brings no
  // extra 00 byte, and -5 that the sign stands before the magnitude.
  const struct {
    long serial;
    const char* text;
  } cases[] = {{1, "01"}, {0x01A2, "01 A2"}, {0xFF0000, "FF 00 00"}, {-5, "-05"}};
  for (const auto& c : cases) {
    const auto certificate = makeCertificate({{"CN", "x"}}, c.serial);
    EXPECT_EQ(QGCCertificateInfo::serialNumberFromCertificate(certificate.get()).value_or("none"), c.text)
        << c.serial;
  }
  EXPECT_FALSE(QGCCertificateInfo::serialNumberFromCertificate(nullptr).has_value());
}

TEST(CertificateInfoTest, ValidityHoldsTheDatesPresent) {
  const auto plain = makeCertificate({{"CN", "x"}}, 1);
  // Gives "absent" both for a missing key and for a value that is not a date.
  const auto text = [](const platform::Dictionary& info, const char* key) {
    const platform::Value* value = info.find(key);
    return value && value->asDate() ? platform::json::isoDateText(*value->asDate()) : std::string("absent");
  };
  const auto info = QGCCertificateInfo::validityInfoFromCertificate(plain.get());
  // Only the two validity bounds are present, so a certificate without the extension has no
  // invalidity entry.
  EXPECT_EQ(info.size(), 2u);
  EXPECT_EQ(text(info, support::kQGCValidityNotBefore), "2024-05-01T12:30:00Z");
  EXPECT_EQ(text(info, support::kQGCValidityNotAfter), "2034-05-01T12:30:00Z");

  const auto withInvalidity = makeCertificate({{"CN", "x"}}, 1, true);
  EXPECT_EQ(text(QGCCertificateInfo::validityInfoFromCertificate(withInvalidity.get()),
                 support::kQGCInvalidityDate),
            "2024-05-01T12:30:00Z");
}

TEST(CertificateInfoTest, AbsoluteTimesCountFromTheReferenceDateInWholeSeconds) {
  EXPECT_EQ(platform::json::isoDateText(QGCCertificateInfo::dateWithAbsoluteTime(0)), "2001-01-01T00:00:00Z");
  // Fractions round down, not towards zero: 1.75 becomes 1 and -0.5 becomes -1.
  EXPECT_EQ(QGCCertificateInfo::dateWithAbsoluteTime(1.75).secondsSinceReferenceDate, 1.0);
  EXPECT_EQ(QGCCertificateInfo::dateWithAbsoluteTime(-0.5).secondsSinceReferenceDate, -1.0);
}

}  // namespace
