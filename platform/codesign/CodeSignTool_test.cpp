/*
 * Runs the built signing tool as a separate process and checks its exit status and printed result
 * codes. One test takes a single program through creating a chain, signing, verifying and
 * tampering, each step using what the earlier ones left; the other gives command lines that must
 * be refused.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/codesign/CodesignTestSupport.h"
#include "platform/system/Spawn.h"

namespace {

namespace fs = std::filesystem;

platform::CommandResult tool(const std::vector<std::string>& arguments) {
  return platform::runCommand(QUARIX_CODESIGN_TOOL, arguments, std::chrono::minutes(2));
}

TEST(CodeSignToolTest, CreatesAChainOnceSignsAndVerifies) {
  testkit::SandboxRoot sandbox;
  testkit::TempDir dir;
  std::string chainDir = (dir.path() / "chain").string();
  ASSERT_TRUE(
      tool({"create-chain", "--dir", chainDir, "--organization", "Org", "--unit", "Unit"}).status.success());
  std::string chain = codesigntest::readFile(chainDir + "/chain.pem");
  ASSERT_FALSE(chain.empty());
  // The second call finds chain.pem and returns success without making new keys.
  EXPECT_TRUE(
      tool({"create-chain", "--dir", chainDir, "--organization", "Org", "--unit", "Unit"}).status.success());
  EXPECT_EQ(codesigntest::readFile(chainDir + "/chain.pem"), chain);  // kept, not replaced
  EXPECT_EQ(fs::status(chainDir + "/leaf.key").permissions() & fs::perms::others_read, fs::perms::none);

  auto file = dir.path() / "program";
  codesigntest::writeFile(file, "program");
  EXPECT_TRUE(tool({"sign", "--chain-dir", chainDir, "--identifier", "com.example.p", file.string()})
                  .status.success());
  auto verified = tool({"verify", "--requirement", "certificate leaf[subject.OU] = Unit", file.string()});
  EXPECT_TRUE(verified.status.success());
  EXPECT_EQ(verified.standardOutput, "0\n");
  // The chain was made by this test under its own new root, so the signature is intact but the
  // requirement fails.
  auto publisher = tool({"verify", "--requirement", "anchor apple generic", file.string()});
  EXPECT_EQ(publisher.status.code, 1);
  EXPECT_EQ(publisher.standardOutput, "-67050\n");
  codesigntest::flipByte(file, 0);
  EXPECT_EQ(tool({"verify", file.string()}).standardOutput, "-67061\n");
}

TEST(CodeSignToolTest, RefusesBadUse) {
  testkit::TempDir dir;
  // The four calls have no command, an unknown one, no chain folder or path, and an option without
  // its value.
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{},
                                                    {"frobnicate"},
                                                    {"sign", "--identifier", "x"},
                                                    {"create-chain", "--dir"}}) {
    EXPECT_EQ(tool(arguments).status.code, 2);
  }
  EXPECT_EQ(tool({"sign", "--chain-dir", (dir.path() / "none").string(), "--identifier", "x", "/bin/true"})
                .status.code,
            1);
  // The text ends where apple or a hash should follow, so compiling fails before /bin/true is
  // looked at.
  EXPECT_EQ(tool({"verify", "--requirement", "anchor", "/bin/true"}).standardOutput, "-67052\n");
}

}  // namespace
