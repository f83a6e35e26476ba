/*
 * Checks the revocation list against files of different content and against a certificate without
 * a readable signature. The first test writes a file per case, loads it and asks about the
 * intermediate and root certificates under both keys. The second compares the captured log with
 * the exact lines the answers should leave.
 */
#include "support/trust/QGCRevocationList.h"

#include <gtest/gtest.h>

#include <fstream>
#include <type_traits>

#include "support/trust/TrustTestSupport.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using support::QGCRevocationList;
using trusttest::SyslogCapture;

// Registered during static initialisation, so the capture is in place before the tests run;
// GoogleTest owns the object and deletes it.
const auto* const kSyslog = ::testing::AddGlobalTestEnvironment(new SyslogCapture);

static_assert(!std::is_default_constructible_v<QGCRevocationList>, "a list always comes from a file");

// The pointers are borrowed from the shared PKI, so nothing here frees them.
X509* intermediate() { return certfixtures::sharedServerPki().intermediate.certificate(); }
X509* root() { return certfixtures::sharedServerPki().root.certificate(); }

// One file content with the answers expected from it; write receives the path at which the list is
// then loaded.
struct ListCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> write;
  bool intermediateRevoked;           // under "Certificates"
  bool intermediateAuthorityRevoked;  // under "CertificateAuthorities"
  bool rootAuthorityRevoked;
};

TEST(RevocationListTest, EachKeyRevokesOnlyItsOwnKind) {
  using Certificates = std::optional<std::vector<X509*>>;
  // writeRevocationList takes the authorities first and the certificates second, so
  // "certificates_only" passes nullopt and then the intermediate.
  const ListCase cases[] = {
      {"certificates_only",
       [](const auto& path) {
         trusttest::writeRevocationList(path, std::nullopt, Certificates({intermediate()}));
       },
       true, false, false},
      {"authorities_only",
       [](const auto& path) {
         trusttest::writeRevocationList(path, Certificates({intermediate()}), std::nullopt);
       },
       false, true, false},
      {"both",
       [](const auto& path) {
         trusttest::writeRevocationList(path, Certificates({root()}), Certificates({intermediate()}));
       },
       true, false, true},
      {"missing_file", [](const auto&) {}, false, false, false},
      {"not_a_property_list", [](const auto& path) { std::ofstream(path) << "<plist><dict><key>"; }, false,
       false, false},
      {"not_a_dictionary",
       [](const auto& path) {
         // The array holds a genuine signature text, yet nothing is revoked, because the top level
         // has to be a dictionary.
         platform::plist::write(path,
                                platform::Value(platform::Array{trusttest::signatureOf(intermediate())}),
                                platform::plist::Format::Xml);
       },
       false, false, false},
      {"entries_that_are_no_texts_are_skipped",
       [](const auto& path) {
         // The number 1 is skipped while the text beside it still counts. The authorities value is
         // a text instead of an array, so that set stays empty without affecting the other.
         platform::plist::write(
             path,
             platform::Value(platform::Dictionary{
                 {"Certificates", platform::Array{1, trusttest::signatureOf(intermediate())}},
                 {"CertificateAuthorities", "not a list"}}),
             platform::plist::Format::Xml);
       },
       true, false, false},
  };
  for (const auto& c : cases) {
    // A new folder per case keeps an earlier file from being found by "missing_file".
    testkit::TempDir folder;
    const auto path = folder.path() / "revocations.plist";
    c.write(path);
    const QGCRevocationList list(path.string());
    EXPECT_EQ(list.isCertificateRevoked(intermediate()), c.intermediateRevoked) << c.name;
    EXPECT_EQ(list.isCertificateAuthorityRevoked(intermediate()), c.intermediateAuthorityRevoked) << c.name;
    EXPECT_EQ(list.isCertificateAuthorityRevoked(root()), c.rootAuthorityRevoked) << c.name;
    // No case lists the root under "Certificates", so this holds throughout, even in "both", where
    // the root is a revoked authority.
    EXPECT_FALSE(list.isCertificateRevoked(root())) << c.name;
  }
}

TEST(RevocationListTest, AnswersAreLoggedAndAnUnreadableSignatureIsNotRevoked) {
  // Drops lines captured earlier, since the comparison at the end covers the whole log.
  SyslogCapture::clear();
  testkit::TempDir folder;
  const auto path = folder.path() / "revocations.plist";
  trusttest::writeRevocationList(path, std::vector<X509*>{intermediate()},
                                 std::vector<X509*>{intermediate()});
  const QGCRevocationList list(path.string());
  EXPECT_TRUE(list.isCertificateRevoked(intermediate()));
  EXPECT_TRUE(list.isCertificateAuthorityRevoked(intermediate()));
  // The intermediate itself is on both lists, so the two negative answers below come from the
  // empty signature alone.
  const auto damaged = certfixtures::withEmptySignature(intermediate());
  EXPECT_FALSE(list.isCertificateRevoked(damaged.get()));
  EXPECT_FALSE(list.isCertificateAuthorityRevoked(damaged.get()));
  // Each of the four questions leaves one line, in the order asked: two hits, then two signatures
  // that could not be read.
  EXPECT_EQ(SyslogCapture::texts(),
            (std::vector<std::string>{"Certificate was revoked", "Certificate authority was revoked",
                                      "Unable to determine signature", "Unable to determine signature"}));
}

}  // namespace
