/*
 * Checks the vendor seal against a small dpkg database in a sandbox root, then against the
 * machine's own. Sandbox tests start from FakePackages, change files or records and ask again. The
 * package index outlives each test and is rebuilt when the database folder's path or modification
 * time differs.
 */
#include "platform/codesign/VendorSeal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/codesign/CodesignTestSupport.h"
#include "platform/codesign/StaticCode.h"

namespace {

namespace cs = platform::codesign;
namespace fs = std::filesystem;

// A package database below a sandbox root listing one file.
struct FakePackages {
  // Must stay declared before tool, whose initializer calls root.path(); members are initialized
  // in declaration order.
  testkit::SandboxRoot root;
  fs::path tool = root.path() / "usr/bin/tool";
  FakePackages() {
    codesigntest::writeFile(tool, "abc");
    // MD5 of "abc".
    codesigntest::writeFile(root.path() / "var/lib/dpkg/info/tool.md5sums",
                            "900150983cd24fb0d6963f7d28e17f72  usr/bin/tool\n");
    codesigntest::writeFile(root.path() / "var/lib/dpkg/info/tool.list", "/usr/bin/tool\n");
  }
};

// Returns the creation error if there is one, else the validity result. A requirement that does
// not compile fails the test without stopping it.
int check(const fs::path& path, const std::string& text) {
  std::unique_ptr<cs::Requirement> requirement;
  EXPECT_EQ(cs::Requirement::compile(text, requirement), cs::errSecSuccess);
  std::unique_ptr<cs::StaticCode> code;
  int rc = cs::StaticCode::createWithPath(path.string(), code);
  return rc != cs::errSecSuccess ? rc : code->checkValidity(cs::kSecCSDefaultFlags, requirement.get());
}

TEST(VendorSealTest, ListedUnchangedFileIsTheVendorsOwn) {
  FakePackages packages;
  EXPECT_EQ(cs::vendorSeal(packages.tool.string()), cs::VendorSeal::Intact);
  EXPECT_EQ(check(packages.tool, "anchor apple"), cs::errSecSuccess);
  EXPECT_EQ(check(packages.tool, "anchor apple generic and certificate leaf[subject.OU] = X"),
            cs::errSecCSReqFailed);

  // Same length, other bytes: only the digest, computed anew on each call, tells them apart.
  codesigntest::writeFile(packages.tool, "abd");
  EXPECT_EQ(cs::vendorSeal(packages.tool.string()), cs::VendorSeal::Modified);
  EXPECT_EQ(check(packages.tool, "anchor apple"), cs::errSecCSSignatureFailed);

  auto stray = packages.root.path() / "usr/bin/stray";
  // Same bytes as the packaged tool, but records are found by path, not by digest.
  codesigntest::writeFile(stray, "abc");
  EXPECT_EQ(cs::vendorSeal(stray.string()), cs::VendorSeal::NotPackaged);
  EXPECT_EQ(check(stray, "anchor apple"), cs::errSecCSUnsigned);

  // A FIFO in the packaged file's place is not waited on: it is not the file.
  fs::remove(packages.tool);
  // A non-blocking open for reading returns at once; fstat then rejects the FIFO, and a recorded
  // file without a digest counts as Modified.
  ASSERT_EQ(::mkfifo(packages.tool.c_str(), 0600), 0);
  EXPECT_EQ(cs::vendorSeal(packages.tool.string()), cs::VendorSeal::Modified);
}

TEST(VendorSealTest, FindsFilesThroughLinksAndMergedUsrAndNewPackages) {
  FakePackages packages;
  // Reached through a link, and recorded without "usr/" (a merged /usr).
  fs::create_symlink("tool", packages.root.path() / "usr/bin/alias");
  // No record names alias; its canonical path gives usr/bin/tool, which has one.
  EXPECT_EQ(cs::vendorSeal((packages.root.path() / "usr/bin/alias").string()), cs::VendorSeal::Intact);
  auto other = packages.root.path() / "usr/sbin/other";
  codesigntest::writeFile(other, "abc");
  EXPECT_EQ(cs::vendorSeal(other.string()), cs::VendorSeal::NotPackaged);
  // A package installed later is seen without restarting.
  codesigntest::writeFile(packages.root.path() / "var/lib/dpkg/info/other.md5sums",
                          "900150983cd24fb0d6963f7d28e17f72  sbin/other\n");
  // The added file changes the folder's modification time, forcing a rebuild; usr/sbin/other still
  // misses, then sbin/other matches.
  EXPECT_EQ(cs::vendorSeal(other.string()), cs::VendorSeal::Intact);
}

TEST(VendorSealTest, RealSystemProgramIsIntact) {
  testkit::ScopedEnv root("QUARIX_ROOT", nullptr);
  auto program = codesigntest::packagedSystemProgram();
  if (!program) GTEST_SKIP() << "the package database does not record /bin/sh";
  EXPECT_EQ(cs::vendorSeal(*program), cs::VendorSeal::Intact);
  EXPECT_EQ(check(*program, "anchor apple"), cs::errSecSuccess);
}

}  // namespace
