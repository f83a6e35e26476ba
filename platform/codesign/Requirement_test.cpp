/*
 * Compiles requirement texts and judges them on hand-built CodeFacts, with no signed file or
 * running process involved. A table of texts runs through one parameterized test against three
 * kinds of code: the maker's chain, a foreign chain with the same subjects, and a vendor-sealed
 * file without a chain. Separate tests cover texts that must not compile and the SHA-1 form of the
 * anchor. The certificates belong to the shared codesigntest::Chains; the facts only point to
 * them.
 */
#include "platform/codesign/Requirement.h"

#include <gtest/gtest.h>

#include <ostream>

#include "platform/codec/Hex.h"
#include "platform/codesign/CodesignTestSupport.h"
#include "platform/codesign/SecStatus.h"

namespace {

namespace cs = platform::codesign;

const std::string kPublisher = std::string(
                                   "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] "
                                   "/* exists */ and certificate leaf[subject.O] = \"") +
                               QUARIX_SIGNING_ORGANIZATION +
                               "\" and certificate leaf[subject.OU] = " + QUARIX_SIGNING_TEAM;

// The facts borrow the certificates, so the identity must outlive them. The maker's root is listed
// whichever identity is given, which is why "anchor apple generic" fails for the foreign chain.
cs::CodeFacts factsOf(const cs::SigningIdentity& identity, const std::string& identifier) {
  cs::CodeFacts facts;
  for (const auto& cert : identity.chain) facts.chain.push_back(cert.get());
  facts.identifier = identifier;
  facts.makerRoots.push_back(
      cs::certificateFingerprint(codesigntest::Chains::get().maker.chain.back().get()));
  return facts;
}

struct RequirementCase {
  std::string text;
  bool maker;    // signed by the maker's chain, identifier "com.quarix.tool"
  bool foreign;  // the same subjects under another root
  bool vendor;   // a file of an installed package
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RequirementCase; a failure then shows the requirement text.
void PrintTo(const RequirementCase& c, std::ostream* os) { *os << c.text; }

class RequirementTest : public ::testing::TestWithParam<RequirementCase> {};

TEST_P(RequirementTest, Evaluates) {
  const auto& c = GetParam();
  std::unique_ptr<cs::Requirement> requirement;
  ASSERT_EQ(cs::Requirement::compile(c.text, requirement), cs::errSecSuccess);
  auto& chains = codesigntest::Chains::get();
  EXPECT_EQ(requirement->evaluate(factsOf(chains.maker, "com.quarix.tool")), c.maker);
  EXPECT_EQ(requirement->evaluate(factsOf(chains.foreign, "com.quarix.tool")), c.foreign);
  // The chain and identifier stay empty, so certificate and identifier terms must come out false
  // here rather than fail on a missing certificate.
  cs::CodeFacts vendor;
  vendor.vendorSealed = true;
  vendor.makerRoots = factsOf(chains.maker, "").makerRoots;
  EXPECT_EQ(requirement->evaluate(vendor), c.vendor);
  EXPECT_EQ(requirement->text(), c.text);
}

// The chains hold leaf, intermediate and root, so certificate -2 counts back from the root to
// index 1, the intermediate with the extension. Certificate 7 does not exist: the text still
// compiles and the term is false.
INSTANTIATE_TEST_SUITE_P(
    Texts, RequirementTest,
    ::testing::Values(
        RequirementCase{kPublisher, true, false, false}, RequirementCase{"anchor apple", false, false, true},
        RequirementCase{"anchor apple generic", true, false, true},
        RequirementCase{"certificate 1[field.1.2.840.113635.100.6.2.6] exists", true, true, false},
        RequirementCase{"certificate leaf[field.1.2.840.113635.100.6.2.6]", false, false, false},
        RequirementCase{"certificate root[subject.CN] = \"Quarix Development Root CA\"", true, true, false},
        RequirementCase{"certificate leaf[subject.OU] = \"WRONGTEAM\"", false, false, false},
        RequirementCase{"certificate 7[subject.O] exists", false, false, false},
        RequirementCase{"certificate -2[field.1.2.840.113635.100.6.2.6]", true, true, false},
        RequirementCase{"identifier \"com.quarix.tool\"", true, true, false},
        RequirementCase{"identifier = com.quarix.other", false, false, false},
        RequirementCase{"anchor apple or anchor apple generic", true, false, true},
        RequirementCase{"!(anchor apple) && (identifier com.quarix.tool || never)", true, true, false},
        RequirementCase{"not anchor apple generic", false, true, false},
        RequirementCase{"always", true, true, true}));

TEST(RequirementCompileTest, RejectsMalformedTexts) {
  // A subject entry needs a comparison or "exists", while a field term may stand alone, so
  // "certificate leaf[subject.O]" is malformed. A single & is no operator.
  for (const char* text :
       {"", "anchor", "anchor apple and", "(anchor apple", "anchor apple)", "certificate leaf[subject.O]",
        "certificate leaf[subject.Nope] = x", "certificate leaf[field.not.an.oid] exists",
        "certificate x[subject.O] = a", "certificate leaf[issuer.O] = a", "identifier", "magic",
        "anchor apple /* open", "identifier \"unterminated", "anchor apple generic & identifier a"}) {
    std::unique_ptr<cs::Requirement> requirement;
    EXPECT_EQ(cs::Requirement::compile(text, requirement), cs::errSecCSReqInvalid) << text;
    EXPECT_FALSE(requirement) << text;
  }
}

TEST(RequirementCompileTest, AnchorHashNamesTheRootsSha1) {
  X509* root = codesigntest::Chains::get().maker.chain.back().get();
  // A SHA-1 digest has 20 bytes, which become 40 hex digits in the text.
  unsigned char digest[20];
  unsigned int size = 0;
  ASSERT_EQ(X509_digest(root, EVP_sha1(), digest, &size), 1);
  std::unique_ptr<cs::Requirement> requirement;
  ASSERT_EQ(
      cs::Requirement::compile("anchor = H\"" + platform::hexEncode({digest, size}) + "\"", requirement),
      cs::errSecSuccess);
  EXPECT_TRUE(requirement->evaluate(factsOf(codesigntest::Chains::get().maker, "x")));
  // The foreign root has the same subject, so only the fingerprint can tell the two apart.
  EXPECT_FALSE(requirement->evaluate(factsOf(codesigntest::Chains::get().foreign, "x")));
}

}  // namespace
