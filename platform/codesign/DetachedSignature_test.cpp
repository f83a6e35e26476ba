/*
 * Checks that what signCode writes can be read back by DetachedSignature::parse, and that parse
 * refuses damaged text. Both tests sign a small file with the maker chain from the build, which
 * Chains loads on first use.
 */
#include "platform/codesign/DetachedSignature.h"

#include <gtest/gtest.h>

#include "platform/codesign/CodeDigest.h"
#include "platform/codesign/CodesignTestSupport.h"

namespace {

namespace cs = platform::codesign;

TEST(DetachedSignatureTest, SignWritesAParsableSignatureWithTheWholeChain) {
  testkit::TempDir dir;
  auto file = dir.path() / "tool";
  codesigntest::writeFile(file, "program bytes");
  ASSERT_TRUE(cs::signCode(file.string(), "com.quarix.tool", codesigntest::Chains::get().maker));
  auto text = cs::readFile(cs::signaturePath(file.string(), false));
  ASSERT_TRUE(text);
  auto sig = cs::DetachedSignature::parse(*text);
  ASSERT_TRUE(sig);
  EXPECT_EQ(sig->identifier, "com.quarix.tool");
  EXPECT_EQ(sig->digest, *cs::fileDigest(file.string()));
  ASSERT_EQ(sig->chain.size(), 3u);
  // Writing the parsed signature again must give the same bytes, so parse loses nothing that
  // serialize wrote.
  EXPECT_EQ(sig->serialize(), *text);
  EXPECT_FALSE(cs::signCode((dir.path() / "missing").string(), "x", codesigntest::Chains::get().maker));
}

TEST(DetachedSignatureTest, ParseRejectsDamagedFiles) {
  testkit::TempDir dir;
  auto file = dir.path() / "tool";
  codesigntest::writeFile(file, "program bytes");
  ASSERT_TRUE(cs::signCode(file.string(), "id", codesigntest::Chains::get().maker));
  const std::string good = *cs::readFile(file.string() + ".qsig");
  // The text in from must occur in good: find would otherwise give npos and replace would throw.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string copy = good;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  // Putting 00 before the digest gives 66 digits, so 33 bytes where parse wants 32.
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"empty", ""},
      {"other magic", replace("Quarix-Code-Signature: 1", "Quarix-Code-Signature: 2")},
      {"short digest", replace("Digest-SHA256: ", "Digest-SHA256: 00")},
      {"no identifier", replace("Identifier: id\n", "")},
      {"bad base64", replace("Signature: ", "Signature: *")},
      {"no certificates", good.substr(0, good.find("-----BEGIN"))},
  };
  for (const auto& [what, text] : damaged) EXPECT_FALSE(cs::DetachedSignature::parse(text)) << what;
  // The unchanged text still parses, so the refusals above come from the damage.
  EXPECT_TRUE(cs::DetachedSignature::parse(good));
}

}  // namespace
