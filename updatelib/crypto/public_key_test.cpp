// The RSA constructor takes a low-level RSA key, which only the deprecated
// interface hands out.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "updatelib/crypto/public_key.h"

#include <gtest/gtest.h>

#include <openssl/rsa.h>

#include <sstream>

#include "platform/codec/Base64.h"
#include "platform/codec/Hex.h"
#include "testing/certfixtures/CertFixtures.h"
#include "updatelib/crypto/X509_certificate.h"

namespace crypto {
namespace {

using certfixtures::sharedPki;

// The certificate object is a temporary that is gone on return, so the key handed back must stay
// usable without it.
bramble::shared_ptr<public_key> keyOf(const certfixtures::Identity& identity) {
  return X509_certificate(identity.certificatePem()).make_public_key();
}

// Signatures made from published SHA-1 digests (FIPS 180 examples) prove that
// the verifier digests exactly the bytes it is given, from texts and streams.
TEST(PublicKeyTest, VerifiesSignaturesOverKnownSha1Digests) {
  const auto& signer = sharedPki().signer;
  const auto key = keyOf(signer);
  struct Vector {
    std::string data;
    std::string sha1;
  };
  const std::vector<Vector> vectors = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& v : vectors) {
    const std::string signature = platform::base64Encode(signer.signSha1Digest(*platform::hexDecode(v.sha1)));
    EXPECT_TRUE(key->verify_signature(v.data, signature)) << v.sha1;
    std::istringstream stream(v.data);
    // The verifier reads 4096 bytes at a time: the million characters take 244 full reads and a
    // last one of 576, so this case also covers a digest fed in pieces.
    EXPECT_TRUE(key->verify_signature(stream, signature)) << v.sha1;
    // Reading stops only when a read comes up short and sets failbit, so a caller who wants to use
    // the stream again has to clear it first.
    EXPECT_TRUE(stream.fail());
  }
}

TEST(PublicKeyTest, RejectsChangedDocumentsForeignKeysAndEmptyKeys) {
  const auto& pki = sharedPki();
  const std::string document = "<catalogue version=\"1\"/>\n";
  const std::string signature = pki.signer.signSha1Base64(document);
  EXPECT_TRUE(keyOf(pki.signer)->verify_signature(document, signature));

  std::string changed = document;
  // Turns the 't' of "catalogue" into 'u'; the length stays the same and only the content differs.
  changed[3] ^= 1;
  EXPECT_FALSE(keyOf(pki.signer)->verify_signature(changed, signature));
  EXPECT_FALSE(keyOf(pki.signer)->verify_signature(document + " ", signature));
  EXPECT_FALSE(keyOf(pki.foreignSigner)->verify_signature(document, signature));

  std::string flipped = signature;
  // Always puts in a different character of the alphabet, so the text still decodes to as many
  // bytes and the refusal comes from the signature check, not from the decoder.
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(keyOf(pki.signer)->verify_signature(document, flipped));
  EXPECT_FALSE(keyOf(pki.signer)->verify_signature(document, ""));
  // Valid base64 for three zero bytes: it gets past the decoder and fails as a signature, so the
  // answer is false and not an exception.
  EXPECT_FALSE(keyOf(pki.signer)->verify_signature(document, "AAAA"));

  // Text that holds no certificate still yields a key object, an empty one, so the pointer can be
  // used without a null check here.
  const auto empty = X509_certificate("no certificate here").make_public_key();
  EXPECT_TRUE(empty->empty());
  EXPECT_FALSE(empty->verify_signature(document, signature));
  std::istringstream stream(document);
  EXPECT_FALSE(empty->verify_signature(stream, signature));
}

TEST(PublicKeyTest, SignatureThatIsNotBase64Throws) {
  const auto key = keyOf(sharedPki().signer);
  EXPECT_THROW(key->verify_signature("text", "abcde"), std::runtime_error);
  const auto empty = X509_certificate("").make_public_key();
  // The signature is decoded before the key is tested for null, so an empty key throws here too
  // instead of returning false.
  EXPECT_THROW(empty->verify_signature("text", "abcde"), std::runtime_error);
}

TEST(PublicKeyTest, AlreadyFailedStreamDigestsNothing) {
  const auto& signer = sharedPki().signer;
  const std::string signature = signer.signSha1Base64("");
  std::istringstream stream("content that is never read");
  stream.setstate(std::ios::failbit);
  // With failbit already set the read loop is never entered; the digest is that of no bytes, which
  // is what the signature was made over.
  EXPECT_TRUE(keyOf(signer)->verify_signature(stream, signature));
}

TEST(PublicKeyTest, KeyFromAnRsaKeyVerifiesLikeTheCertificateKey) {
  const auto& signer = sharedPki().signer;
  RSA* rsa = EVP_PKEY_get1_RSA(signer.key());
  ASSERT_NE(rsa, nullptr);
  const public_key key(rsa);
  RSA_free(rsa);  // the key keeps its own reference
  const std::string signature = signer.signSha1Base64("document");
  EXPECT_TRUE(key.verify_signature("document", signature));
  EXPECT_FALSE(key.verify_signature("documents", signature));
  // The cast picks the RSA constructor, since a bare nullptr would fit both pointer overloads.
  EXPECT_TRUE(public_key(static_cast<RSA*>(nullptr)).empty());
}

}  // namespace
}  // namespace crypto
