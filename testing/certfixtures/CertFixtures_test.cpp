#include "testing/certfixtures/CertFixtures.h"

#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/pem.h>

namespace certfixtures {
namespace {

TEST(CertFixturesTest, SignaturesVerifyWithTheSignersPublicKeyOnly) {
  const StandardPki& pki = sharedPki();
  const std::string document = "<catalogue/>\n";
  const std::vector<std::uint8_t> signature = pki.signer.signSha1(document);
  const auto verifies = [&](const Identity& identity, std::string_view data) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestVerifyInit(context, nullptr, EVP_sha1(), nullptr, identity.key());
    const int result = EVP_DigestVerify(context, signature.data(), signature.size(),
                                        reinterpret_cast<const unsigned char*>(data.data()), data.size());
    EVP_MD_CTX_free(context);
    return result == 1;
  };
  EXPECT_TRUE(verifies(pki.signer, document));
  EXPECT_FALSE(verifies(pki.signer, "<catalogue/>"));
  EXPECT_FALSE(verifies(pki.revokedSigner, document));
  EXPECT_EQ(pki.signer.signSha1Base64(document), base64(signature));
}

TEST(CertFixturesTest, PemTextsReadBackAndTheIntermediateListNamesTheRevokedSigner) {
  const StandardPki& pki = sharedPki();
  const std::string pem = pki.signer.certificatePem();
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* read = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(X509_cmp(read, pki.signer.certificate()), 0);
  X509_free(read);
  EXPECT_EQ(pki.intermediate.commonName(), "Quarix Test Intermediate");

  bio = BIO_new_mem_buf(pki.intermediateCrl.data(), static_cast<int>(pki.intermediateCrl.size()));
  X509_CRL* crl = PEM_read_bio_X509_CRL(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(crl, nullptr);
  X509_REVOKED* entry = nullptr;
  EXPECT_EQ(X509_CRL_get0_by_cert(crl, &entry, pki.revokedSigner.certificate()), 1);
  EXPECT_EQ(X509_CRL_get0_by_cert(crl, &entry, pki.signer.certificate()), 0);
  X509_CRL_free(crl);

  EXPECT_LT(X509_cmp_current_time(X509_get0_notAfter(pki.expiredSigner.certificate())), 0);
  EXPECT_NE(pki.signer.privateKeyPem().find("BEGIN PRIVATE KEY"), std::string::npos);
}

}  // namespace
}  // namespace certfixtures
