/*
 * Tests chain verification with certificates and revocation lists from a shared fixture PKI, plus
 * a small authority made for the out-of-date list. Most outcomes are OpenSSL error numbers,
 * compared exactly so that a chain failing for another reason is noticed; 1 is expected where the
 * input cannot be used. The remaining tests cover text without a readable certificate and text
 * with more than one.
 */
#include "updatelib/crypto/X509_certificate.h"

#include <gtest/gtest.h>

#include <openssl/x509_vfy.h>

#include "testing/certfixtures/CertFixtures.h"

namespace crypto {
namespace {

using certfixtures::Identity;
using certfixtures::sharedPki;

// One row of the chain table. An empty crls text leaves revocation unchecked, and name is printed
// when the row fails.
struct ChainCase {
  const char* name;
  const Identity* certificate;
  std::string untrusted;
  std::string trusted;
  std::string crls;
  int expected;
};

TEST(X509CertificateTest, ChainCases) {
  const auto& pki = sharedPki();
  const std::string intermediate = pki.intermediate.certificatePem();
  const std::string root = pki.root.certificatePem();
  const std::string bothCrls = pki.rootCrl + pki.intermediateCrl;
  // Rows come in pairs or groups that differ in one input, so the changed input explains the
  // changed result. The revoked signer passes with 0 once the lists are left out. A foreign root
  // given as untrusted completes the chain but does not become trusted, so the error changes from
  // a missing issuer to a self-signed certificate in the chain. The rows expecting 1 are turned
  // down before OpenSSL builds a chain.
  const std::vector<ChainCase> cases = {
      {"good signer", &pki.signer, intermediate, root, bothCrls, 0},
      {"good signer, revocation unchecked", &pki.signer, intermediate, root, "", 0},
      {"revoked signer", &pki.revokedSigner, intermediate, root, bothCrls, X509_V_ERR_CERT_REVOKED},
      {"revoked signer, revocation unchecked", &pki.revokedSigner, intermediate, root, "", 0},
      {"expired signer", &pki.expiredSigner, intermediate, root, bothCrls, X509_V_ERR_CERT_HAS_EXPIRED},
      {"signer under a foreign root", &pki.foreignSigner, "", root, "",
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"signer with its foreign root as untrusted", &pki.foreignSigner, pki.foreignRoot.certificatePem(),
       root, "", X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN},
      {"signer under a foreign root, with lists", &pki.foreignSigner, "", root, bothCrls,
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"intermediate list missing under check-all", &pki.signer, intermediate, root, pki.rootCrl,
       X509_V_ERR_UNABLE_TO_GET_CRL},
      {"root list missing under check-all", &pki.signer, intermediate, root, pki.intermediateCrl,
       X509_V_ERR_UNABLE_TO_GET_CRL},
      {"intermediate not given", &pki.signer, "", root, "", X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"trusted intermediate without its root", &pki.signer, "", intermediate, "",
       X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT},
      {"several trusted roots", &pki.signer, intermediate, pki.foreignRoot.certificatePem() + root, bothCrls,
       0},
      {"the root itself", &pki.root, "", root, "", 0},
      {"no trusted certificate", &pki.signer, intermediate, "", bothCrls, 1},
      {"trusted text without a certificate", &pki.signer, intermediate, "not PEM", "", 1},
      {"trusted root given twice", &pki.signer, intermediate, root + root, "", 1},
      {"same list twice", &pki.signer, intermediate, root, bothCrls + pki.intermediateCrl, 1},
  };
  for (const auto& c : cases) {
    const X509_certificate certificate(c.certificate->certificatePem());
    EXPECT_EQ(certificate.verify_certificate_chain(c.untrusted, c.trusted, c.crls), c.expected) << c.name;
  }
}

TEST(X509CertificateTest, RevocationListsThatCannotBeReadDoNotTurnTheCheckOff) {
  const auto& pki = sharedPki();
  const X509_certificate revoked(pki.revokedSigner.certificatePem());
  const std::string intermediate = pki.intermediate.certificatePem();
  const std::string root = pki.root.certificatePem();
  // Half of a list has lost its PEM end line, so no list can be read from it.
  std::string cut = pki.intermediateCrl.substr(0, pki.intermediateCrl.size() / 2);
  // None of these texts is empty, since an empty one would mean that no check is wanted and the
  // revoked signer would pass.
  for (const std::string& crls : {std::string("\n"), std::string("garbage"), cut}) {
    // The error is the missing list and not the revocation, because no list was loaded that could
    // name the certificate.
    EXPECT_EQ(revoked.verify_certificate_chain(intermediate, root, crls), X509_V_ERR_UNABLE_TO_GET_CRL);
  }
}

TEST(X509CertificateTest, OutOfDateRevocationListFailsTheChain) {
  auto root = certfixtures::Authority::makeRoot("Stale Root", {.keyBits = 1024});
  const Identity signer = root.issue("Stale Signer", {.keyBits = 1024});
  // The list was issued 40 days ago and its successor was due 10 days ago, so it is past its
  // validity.
  const std::string stale = root.crlPem({.lastUpdateDays = -40, .nextUpdateDays = -10});
  const X509_certificate certificate(signer.certificatePem());
  EXPECT_EQ(certificate.verify_certificate_chain("", root.certificatePem(), stale),
            X509_V_ERR_CRL_HAS_EXPIRED);
  // With a list of default dates the same chain passes, which leaves the dates as the only cause
  // of the failure above.
  EXPECT_EQ(certificate.verify_certificate_chain("", root.certificatePem(), root.crlPem()), 0);
}

// Covers no text, a PEM frame whose content is no certificate, and text without a frame.
// Construction succeeds for each, and the failure shows only in what the object answers.
TEST(X509CertificateTest, CertificateWithoutPemIsEmptyAndFailsEverything) {
  const auto& pki = sharedPki();
  for (const std::string text :
       {"", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n", "plain text"}) {
    const X509_certificate certificate(text);
    EXPECT_TRUE(certificate.empty());
    // The other certificates are good, so the 1 comes from the empty certificate alone.
    EXPECT_EQ(certificate.verify_certificate_chain(pki.intermediate.certificatePem(),
                                                   pki.root.certificatePem(), ""),
              1);
    EXPECT_TRUE(certificate.make_public_key()->empty());
  }
}

TEST(X509CertificateTest, FirstCertificateOfTheTextIsTaken) {
  const auto& pki = sharedPki();
  // The text before the first PEM frame is skipped. The signer comes first and the foreign signer
  // second, so a mix-up would fail both the signature and the chain below.
  const X509_certificate certificate("leading text\n" + pki.signer.certificatePem() +
                                     pki.foreignSigner.certificatePem());
  ASSERT_FALSE(certificate.empty());
  // The signature was made with the signer's key, so it verifies only if the signer's certificate
  // was the one read.
  EXPECT_TRUE(certificate.make_public_key()->verify_signature("doc", pki.signer.signSha1Base64("doc")));
  EXPECT_EQ(
      certificate.verify_certificate_chain(pki.intermediate.certificatePem(), pki.root.certificatePem(), ""),
      0);
}

}  // namespace
}  // namespace crypto
