/*
 * Exercises the authenticator from loading files to answering challenges, with anchors from an
 * in-memory store instead of the installation's. The first two tests follow certificate files
 * through the folder checks and the single anchor build, reading results from the accessors and
 * the captured log. The last one hands prepared challenges to the authenticator and compares the
 * disposition each ends with.
 */
#include "support/trust/QGCServerAuthenticator.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "support/trust/TrustTestSupport.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
using platform::http::AuthenticationChallenge;
using platform::http::ChallengeDisposition;
using support::QGCServerAuthenticator;
using trusttest::SyslogCapture;

// Registered before the tests run; GoogleTest takes ownership.
const auto* const kSyslog = ::testing::AddGlobalTestEnvironment(new SyslogCapture);

const certfixtures::ServerPki& pki() { return certfixtures::sharedServerPki(); }

// With a null output pointer i2d_X509 allocates the buffer itself, so it is copied into the string
// and released with OPENSSL_free.
std::string der(X509* certificate) {
  unsigned char* bytes = nullptr;
  const int size = i2d_X509(certificate, &bytes);
  std::string text(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(size));
  OPENSSL_free(bytes);
  return text;
}

void writeFile(const fs::path& path, const std::string& bytes) {
  // Binary mode keeps the DER bytes unchanged.
  std::ofstream(path, std::ios::binary) << bytes;
}

// Anchors held in memory: the double of the platform's certificate store.
class MemoryStore : public platform::certstore::CertificateStore {
 public:
  explicit MemoryStore(std::vector<X509*> certificates) {
    for (X509* certificate : certificates) add(certificate);
  }
  // Adds a reference for each pointer handed out, so the caller's copies can outlive the store.
  std::vector<platform::certstore::X509Ptr> certificates() const override {
    std::vector<platform::certstore::X509Ptr> copies;
    for (const auto& certificate : certificates_) {
      X509_up_ref(certificate.get());
      copies.emplace_back(certificate.get());
    }
    return copies;
  }
  // The store takes its own reference and the caller keeps the one it had.
  bool add(X509* certificate, std::string* = nullptr) override {
    X509_up_ref(certificate);
    certificates_.emplace_back(certificate);
    return true;
  }
  // Removal is not supported by this double, and nullopt reports that.
  std::optional<std::size_t> remove(const std::function<bool(X509*)>&, std::string* = nullptr) override {
    return std::nullopt;
  }

 private:
  std::vector<platform::certstore::X509Ptr> certificates_;
};

TEST(ServerAuthenticatorTest, CertificateFoldersGiveAtMostTwentySoundDerFilesEach) {
  SyslogCapture::clear();
  // The first folder holds more valid files than the limit; the second holds one acceptable file
  // and one entry for each reason to be skipped.
  testkit::TempDir many, odd;
  for (int i = 0; i < 25; ++i)
    writeFile(many.path() / ("c" + std::to_string(i) + ".der"), der(pki().server.certificate()));
  writeFile(odd.path() / "sound.der", der(pki().root.certificate()));
  // 2 MiB, twice the limit, so it is turned away by size before its content matters.
  writeFile(odd.path() / "large.der", std::string(2 << 20, 'x'));
  // Valid content under an upper-case extension, which shows that the extension is compared
  // exactly.
  writeFile(odd.path() / "upper.DER", der(pki().root.certificate()));
  writeFile(odd.path() / "notes.txt", der(pki().root.certificate()));
  fs::create_symlink(odd.path() / "sound.der", odd.path() / "link.der");
  // Opening a FIFO for reading can block until a writer appears, so the file type must be checked
  // before the read.
  ASSERT_EQ(::mkfifo((odd.path() / "fifo.der").c_str(), 0600), 0);
  fs::create_directory(odd.path() / "folder.der");

  // An explicit empty store keeps the default "Server_Cert_Label" store out of the test.
  QGCServerAuthenticator authenticator(std::make_shared<MemoryStore>(std::vector<X509*>{}));
  authenticator.loadCertificates(many.path().string());
  EXPECT_EQ(authenticator.certificateData().size(), 20u);
  authenticator.loadCertificates(odd.path().string());
  authenticator.loadCertificates("");
  authenticator.loadCertificates((odd.path() / "missing").string());
  const auto data = authenticator.certificateData();
  // 20 from the first folder and 1 from the second: the limit applies to each call, not to the
  // total. The empty path and the missing folder add nothing.
  ASSERT_EQ(data.size(), 21u);
  EXPECT_EQ(std::string(data.back().begin(), data.back().end()), der(pki().root.certificate()));
  // The size refusal has no system error behind it, hence "(null)" in the line.
  EXPECT_EQ(SyslogCapture::count("Unable to aquire attributes of " + (odd.path() / "large.der").string() +
                                 "; error: (null)"),
            1);
  EXPECT_EQ(SyslogCapture::count("Reading certificate from: " + (odd.path() / "sound.der").string()), 1);
  for (const char* skipped : {"link.der", "fifo.der", "folder.der"})
    EXPECT_EQ(SyslogCapture::count("Reading certificate from: " + (odd.path() / skipped).string()), 0)
        << skipped;
}

TEST(ServerAuthenticatorTest, AnchorsAreBuiltOnceWithoutRevokedAuthorities) {
  SyslogCapture::clear();
  testkit::TempDir folder;
  writeFile(folder.path() / "a.der", der(pki().root.certificate()));
  writeFile(folder.path() / "b.der", der(pki().intermediate.certificate()));
  // Passes the folder checks, which do not look at the content, and is dropped only when the
  // anchors are parsed.
  writeFile(folder.path() / "c.der", "not a certificate");
  trusttest::writeRevocationList(folder.path() / "revocations.plist",
                                 std::vector<X509*>{pki().intermediate.certificate()}, std::nullopt);
  QGCServerAuthenticator authenticator(std::make_shared<MemoryStore>(std::vector<X509*>{}));
  authenticator.loadCertificates(folder.path().string());
  authenticator.loadRevocationList((folder.path() / "revocations.plist").string());
  // The answer comes straight from the list, so it is available before any anchors are built.
  EXPECT_TRUE(authenticator.isRevoked(pki().intermediate.certificate()));
  EXPECT_FALSE(authenticator.isRevoked(pki().root.certificate()));

  authenticator.createCertificateAnchors();
  const auto built = authenticator.certificates();
  // Of three files the root alone remains: the intermediate is revoked and the third does not
  // parse.
  ASSERT_EQ(built.size(), 1u);
  EXPECT_EQ(X509_cmp(built[0].get(), pki().root.certificate()), 0);
  EXPECT_TRUE(authenticator.certificateData().empty());
  EXPECT_EQ(SyslogCapture::count("Excluding revoked CA"), 1);

  // The files are loaded again, but the second build returns at once, so the count stays at 1
  // instead of growing to 2.
  authenticator.loadCertificates(folder.path().string());
  authenticator.createCertificateAnchors();
  EXPECT_EQ(authenticator.certificates().size(), 1u);
}

// Challenges a TLS handshake cannot produce, and the decision's own rules.
TEST(ServerAuthenticatorTest, EveryChallengeIsAnsweredAndOnlyASoundChainGetsACredential) {
  const platform::http::ProtectionSpace serverTrust{certfixtures::kServerHost, 443, "https",
                                                    platform::http::kAuthenticationMethodServerTrust};
  // Differs from the first space in the method alone, so that is what decides the different
  // answer.
  platform::http::ProtectionSpace basic = serverTrust;
  basic.authenticationMethod = "NSURLAuthenticationMethodHTTPBasic";
  // The cases hold raw pointers, so this certificate has to outlive them.
  static const certfixtures::CertificatePtr damaged =
      certfixtures::withEmptySignature(pki().foreignRoot.certificate());
  // A chain of nullopt means a challenge without a trust object, an empty vector one whose trust
  // object has no certificates; both are cancelled. "unreadable_signature" is the "sound" chain
  // plus the damaged certificate, so that one addition causes the refusal.
  const struct {
    const char* name;
    platform::http::ProtectionSpace space;
    std::optional<std::vector<X509*>> chain;
    bool anchored;
    ChallengeDisposition answer;
  } cases[] = {
      {"sound", serverTrust, std::vector<X509*>{pki().server.certificate(), pki().intermediate.certificate()},
       true, ChallengeDisposition::useCredential},
      {"no_anchor", serverTrust,
       std::vector<X509*>{pki().server.certificate(), pki().intermediate.certificate()}, false,
       ChallengeDisposition::cancelAuthenticationChallenge},
      {"no_trust_object", serverTrust, std::nullopt, true,
       ChallengeDisposition::cancelAuthenticationChallenge},
      {"empty_chain", serverTrust, std::vector<X509*>{}, true,
       ChallengeDisposition::cancelAuthenticationChallenge},
      {"unreadable_signature", serverTrust,
       std::vector<X509*>{pki().server.certificate(), pki().intermediate.certificate(), damaged.get()}, true,
       ChallengeDisposition::cancelAuthenticationChallenge},
      {"other_method", basic, std::nullopt, true, ChallengeDisposition::continueWithoutCredential},
  };
  for (const auto& c : cases) {
    // A new authenticator per case starts with isTrusted false, so no earlier decision can show
    // through. Without the root as anchor, the chain of "no_anchor" has nothing to end in.
    QGCServerAuthenticator authenticator(std::make_shared<MemoryStore>(
        c.anchored ? std::vector<X509*>{pki().root.certificate()} : std::vector<X509*>{}));
    AuthenticationChallenge challenge(
        c.space, c.chain ? std::optional(trusttest::serverTrustOf(*c.chain)) : std::nullopt);
    authenticator.verifyServerAuthenticationForChallenge(challenge);
    EXPECT_EQ(challenge.disposition(), c.answer) << c.name;
    // For "other_method" no decision is made and the initial false remains.
    EXPECT_EQ(authenticator.isTrusted(), c.answer == ChallengeDisposition::useCredential) << c.name;
    EXPECT_EQ(QGCServerAuthenticator::canAuthenticateAgainstProtectionSpace(c.space),
              c.space.authenticationMethod == serverTrust.authenticationMethod)
        << c.name;
  }
}

}  // namespace
