/*
 * Exercises the keychain against real OpenSSL objects and real files below a sandboxed system
 * root. One test follows certificates into the store and out again, one checks the translation
 * between key labels and endpoint names, and one follows a key pair from its first request to its
 * removal and renewal. Failure checks look at the error code as well as the result, because the
 * codes separate bad input, an unusable store and a missing item. Steps within a test build on
 * each other, so their order matters.
 */
#include "support/keychain/QGCKeychain.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <openssl/obj_mac.h>
#include <openssl/pem.h>

#include <algorithm>
#include <filesystem>

#include "platform/codesign/OpenSsl.h"
#include "platform/core/SystemPath.h"
#include "support/trust/QGCCertificateInfo.h"
#include "support/trust/QGCServerAuthenticator.h"
#include "testing/certfixtures/CertFixtures.h"
#include "testing/testkit/SandboxRoot.h"

namespace support {
namespace {

namespace fs = std::filesystem;
using certfixtures::Authority;

const certfixtures::StandardPki& pki() { return certfixtures::sharedPki(); }

// Opens the installation's store anew instead of asking the keychain under test, so it sees what
// was really kept. Sorting makes the comparisons independent of the order in which the store lists
// its certificates, and duplicates stay visible as repeated names.
std::vector<std::string> storedNames() {
  std::vector<std::string> names;
  for (const auto& certificate : QGCKeychain::certificateStore()->certificates()) {
    char text[256] = "";
    X509_NAME_get_text_by_NID(X509_get_subject_name(certificate.get()), NID_commonName, text, sizeof text);
    names.emplace_back(text);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Gives null for text that is not a request, including the empty string. The memory BIO reads
// `pem` in place without copying, which is fine because the string outlives it.
platform::X509ReqPtr readRequest(const std::string& pem) {
  platform::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  return platform::X509ReqPtr(PEM_read_bio_X509_REQ(bio.get(), nullptr, nullptr, nullptr));
}

TEST(QGCKeychainTest, CertificatesGoInOnceAndOutBySubjectOrBySubjectAndSerial) {
  // Declared before the keychain, so it is destroyed after it; the default constructor names the
  // installation's own store and key folder.
  testkit::SandboxRoot root;
  const QGCKeychain keychain;
  foundation::Error error;
  EXPECT_FALSE(keychain.createFromPEMCertificate("not a certificate", &error));
  EXPECT_EQ(error.domain, kQGCKeychainErrorDomain);
  EXPECT_EQ(error.code, kQGCKeychainErrorInvalidCertificate);
  // A block with a begin line but no end line counts as no certificate.
  EXPECT_FALSE(keychain.addToKeychainPEMCertificate("-----BEGIN CERTIFICATE-----\nAAAA\n", &error));
  EXPECT_EQ(error.code, kQGCKeychainErrorInvalidCertificate);

  // Two appliance certificates with one subject, told apart by serial.
  Authority issuer = Authority::makeRoot("Heartbeat Test Issuer");
  const auto first = issuer.issue("Appliance");
  const auto second = issuer.issue("Appliance");
  EXPECT_TRUE(keychain.addToKeychainPEMCertificate(first.certificatePem(), &error))
      << error.localizedDescription;
  // Adding a certificate twice succeeds without a second copy: the list below shows "Appliance"
  // twice, for `first` and `second`, not three times.
  EXPECT_TRUE(keychain.addToKeychainPEMCertificate(first.certificatePem(), &error));  // already there
  EXPECT_TRUE(keychain.addToKeychainCertificate(second.certificate(), &error));
  EXPECT_TRUE(keychain.addToKeychainCertificate(pki().root.certificate(), &error));
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"Appliance", "Appliance", "Quarix Test Root"}));

  // The subject comes from `first` and the serial from `second`. That works because both share one
  // subject, and it means the deletion below must take `second` and leave `first`.
  const auto subject = QGCCertificateInfo::subjectInfoFromCertificate(first.certificate());
  const auto serial = *QGCCertificateInfo::serialNumberFromCertificate(second.certificate());
  // The subject matches here but the serial does not, so this fails only if both conditions are
  // required.
  EXPECT_FALSE(keychain.deleteCertificateWithSubjectInfoAndSerialNumber(subject, "7F", &error));
  EXPECT_EQ(error.code, kQGCKeychainErrorNotFound);
  EXPECT_TRUE(keychain.deleteCertificateWithSubjectInfoAndSerialNumber(subject, serial, &error));
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"Appliance", "Quarix Test Root"}));
  EXPECT_TRUE(keychain.deleteCertificateWithSubjectInfo(
      QGCCertificateInfo::subjectInfoFromCertificate(pki().root.certificate()), &error));
  // The same deletion again finds nothing, which is an error and not a silent success.
  EXPECT_FALSE(keychain.deleteCertificateWithSubjectInfo(
      QGCCertificateInfo::subjectInfoFromCertificate(pki().root.certificate()), &error));
  EXPECT_EQ(error.code, kQGCKeychainErrorNotFound);
  EXPECT_EQ(storedNames(), (std::vector<std::string>{"Appliance"}));

  // Never among the anchors of server trust.
  EXPECT_TRUE(QGCServerAuthenticator::serverCertificateStore()->certificates().empty());

  // A store others may change is neither read nor written.
  const fs::path folder =
      platform::systemPath(*platform::certstore::labelFolder(kQGCKeychainCertificateLabel));
  // Mode 0775 lets the group write to the folder. Both calls must then report the store error; for
  // the deletion this shows that a refused store is not mistaken for one without a match.
  fs::permissions(folder, fs::perms(0775));
  EXPECT_FALSE(keychain.addToKeychainCertificate(pki().signer.certificate(), &error));
  EXPECT_EQ(error.code, kQGCKeychainErrorStore);
  EXPECT_FALSE(keychain.deleteCertificateWithSubjectInfo(subject, &error));
  EXPECT_EQ(error.code, kQGCKeychainErrorStore);
}

TEST(QGCKeychainTest, OnlyTextsWithTheirPrefixHaveACounterpart) {
  // An unset endpointName marks a label that must be rejected. The bare prefix is accepted and
  // gives an empty suffix.
  const struct {
    const char* keyLabel;
    std::optional<std::string> endpointName;
  } labels[] = {
      {"QuarixEPKey-7f3a", "QuarixEP-7f3a"},
      {"QuarixEPKey-", "QuarixEP-"},
      {"ab", std::nullopt},  // shorter than the prefix
      {"", std::nullopt},
      {"QuarixEPKez-7f3a", std::nullopt},
      {"quarixepkey-7f3a", std::nullopt},
      {"QuarixEP-7f3a", std::nullopt},  // the other form
  };
  for (const auto& c : labels) {
    EXPECT_EQ(endpointNameForKeyLabel(c.keyLabel), c.endpointName) << c.keyLabel;
    // Where a counterpart exists, translating it back must give the original label.
    if (c.endpointName) {
      EXPECT_EQ(keyLabelForEndpointName(*c.endpointName), c.keyLabel);
    }
  }
  // "QuarixEPKey-7f3a" is the other form, and "Quarix EP-7f3a" has a blank inside the prefix.
  for (const char* name : {"ab", "", "QuarixEPKey-7f3a", "Quarix EP-7f3a"})
    EXPECT_EQ(keyLabelForEndpointName(name), std::nullopt) << name;

  testkit::SandboxRoot root;
  foundation::Error error;
  EXPECT_FALSE(QGCKeychain().csrInPEMFormatWithKeyLabel("ab", &error));
  EXPECT_EQ(error.code, kQGCKeychainErrorNotAnEndpointLabel);
  // The refused label must not have caused a key to be made on the way.
  EXPECT_FALSE(fs::exists(QGCKeychain().keyPairs().file("ab")));
}

TEST(QGCKeychainTest, SigningRequestsAreSignedWithTheLabelsOwnRootOnlyKey) {
  testkit::SandboxRoot root;
  const QGCKeychain keychain;
  foundation::Error error;
  const std::string label = "QuarixEPKey-0001";
  const auto pem = keychain.csrInPEMFormatWithKeyLabel(label, &error);
  ASSERT_TRUE(pem) << error.localizedDescription;
  EXPECT_TRUE(pem->starts_with("-----BEGIN CERTIFICATE REQUEST-----\n"));

  const auto request = readRequest(*pem);
  ASSERT_TRUE(request);
  // This pointer is borrowed from `request`, which has to stay alive until the last comparison at
  // the end of the test.
  EVP_PKEY* requestKey = X509_REQ_get0_pubkey(request.get());
  // Verifying with the request's own public key proves that the matching private key signed it.
  EXPECT_EQ(X509_REQ_verify(request.get(), requestKey), 1);
  EXPECT_EQ(X509_REQ_get_signature_nid(request.get()), NID_sha256WithRSAEncryption);
  const auto* subject = X509_REQ_get_subject_name(request.get());
  ASSERT_EQ(X509_NAME_entry_count(subject), 1);
  char commonName[256] = "";
  X509_NAME_get_text_by_NID(subject, NID_commonName, commonName, sizeof commonName);
  EXPECT_STREQ(commonName, "QuarixEP-0001");

  // The key pair stays, readable by root only, and signs the next request too.
  const fs::path keyFile = keychain.keyPairs().file(label);
  EXPECT_EQ(fs::status(keyFile).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(keyFile.parent_path()).permissions(), fs::perms(0700));
  const auto kept = keychain.keyPairs().read(label, &error);
  ASSERT_TRUE(kept);
  EXPECT_EQ(EVP_PKEY_eq(kept.get(), requestKey), 1);
  // A failed request becomes an empty string, which readRequest turns into null, so the assertion
  // stops the test before the key is used.
  const auto again = readRequest(keychain.csrInPEMFormatWithKeyLabel(label, &error).value_or(""));
  ASSERT_TRUE(again);
  EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(again.get()), requestKey), 1);
  const auto other =
      readRequest(keychain.csrInPEMFormatWithKeyLabel("QuarixEPKey-0002", &error).value_or(""));
  ASSERT_TRUE(other);
  // EVP_PKEY_eq returns 1 only for equal keys and may return 0 or a negative value otherwise, so
  // the test is for anything but 1.
  EXPECT_NE(EVP_PKEY_eq(X509_REQ_get0_pubkey(other.get()), requestKey), 1);

  // A certificate issued for the request carries its subject and key.
  Authority issuer = Authority::makeRoot("Heartbeat Test Cloud");
  const auto issued = issuer.issueForRequest(*pem);
  // Confirms that the issued certificate's public key belongs to the private key kept in the
  // folder.
  EXPECT_EQ(X509_check_private_key(issued.get(), kept.get()), 1);

  // A key others could have read is never used.
  fs::permissions(keyFile, fs::perms(0644));
  // With mode 0644 the key is refused, and the call fails instead of replacing it with a new one.
  // The mode is restored afterwards so that the removal below meets a usable file.
  EXPECT_FALSE(keychain.csrInPEMFormatWithKeyLabel(label, &error));
  EXPECT_EQ(error.code, kQGCKeychainErrorStore);
  fs::permissions(keyFile, fs::perms(0600));

  EXPECT_TRUE(keychain.deleteKeyPairWithKeyLabel(label, &error));
  EXPECT_FALSE(fs::exists(keyFile));
  EXPECT_FALSE(keychain.deleteKeyPairWithKeyLabel(label, &error));
  EXPECT_EQ(error.code, kQGCKeychainErrorNotFound);
  // A new request after the removal comes with a new key pair.
  const auto renewed = readRequest(keychain.csrInPEMFormatWithKeyLabel(label, &error).value_or(""));
  ASSERT_TRUE(renewed);
  // `requestKey` lives in memory, so the old key can still be compared after its file is gone.
  EXPECT_NE(EVP_PKEY_eq(X509_REQ_get0_pubkey(renewed.get()), requestKey), 1);
}

}  // namespace
}  // namespace support
