/*
 * Checks the fixtures with OpenSSL's own readers and verifiers, so that a failure elsewhere can be
 * told from a bad fixture. Both tests use the shared StandardPki and leave it unchanged.
 */
#include "testing/certfixtures/CertFixtures.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>

#include "platform/codec/Base64.h"

namespace certfixtures {
namespace {

TEST(CertFixturesTest, SignaturesVerifyWithTheSignersPublicKeyOnly) {
  const StandardPki& pki = sharedPki();
  const std::string document = "<catalogue/>\n";
  const std::vector<std::uint8_t> signature = pki.signer.signSha1(document);
  const auto verifies = [&](const Identity& identity, std::string_view data) {
    platform::MdCtxPtr context(EVP_MD_CTX_new());
    EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha1(), nullptr, identity.key());
    // Only 1 means a valid signature; a mismatch gives 0 and other errors may be negative, so a
    // plain truth test would not do.
    return EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  };
  EXPECT_TRUE(verifies(pki.signer, document));
  // Dropping the final newline changes the digest, so the signature no longer fits.
  EXPECT_FALSE(verifies(pki.signer, "<catalogue/>"));
  EXPECT_FALSE(verifies(pki.revokedSigner, document));
  EXPECT_EQ(pki.signer.signSha1Base64(document), platform::base64Encode(signature));
}

TEST(CertFixturesTest, PemTextsReadBackAndTheIntermediateListNamesTheRevokedSigner) {
  const StandardPki& pki = sharedPki();
  const std::string pem = pki.signer.certificatePem();
  platform::BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  platform::X509Ptr read(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(X509_cmp(read.get(), pki.signer.certificate()), 0);
  EXPECT_EQ(pki.intermediate.commonName(), "Quarix Test Intermediate");

  bio.reset(BIO_new_mem_buf(pki.intermediateCrl.data(), static_cast<int>(pki.intermediateCrl.size())));
  platform::X509CrlPtr crl(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(crl, nullptr);
  X509_REVOKED* entry = nullptr;
  EXPECT_EQ(X509_CRL_get0_by_cert(crl.get(), &entry, pki.revokedSigner.certificate()), 1);
  // The lookup goes by serial: the intermediate gave this signer 2 and the revoked one 3.
  EXPECT_EQ(X509_CRL_get0_by_cert(crl.get(), &entry, pki.signer.certificate()), 0);

  // X509_cmp_current_time returns 0 on error, so only a negative result shows a time in the past.
  EXPECT_LT(X509_cmp_current_time(X509_get0_notAfter(pki.expiredSigner.certificate())), 0);
  EXPECT_NE(pki.signer.privateKeyPem().find("BEGIN PRIVATE KEY"), std::string::npos);
}

}  // namespace
}  // namespace certfixtures
