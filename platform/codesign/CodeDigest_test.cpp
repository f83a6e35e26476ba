/*
 * Tests the two digests that signatures seal: one over a single file, one over a whole bundle.
 * Each test builds its items in a fresh temporary folder. The bundle test takes a digest before a
 * change and another after it and compares the two, so no bundle digest is written down here as an
 * expected value.
 */
#include "platform/codesign/CodeDigest.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <functional>

#include "platform/codec/Hex.h"
#include "platform/codesign/CodesignTestSupport.h"

namespace {

namespace fs = std::filesystem;
using codesigntest::writeFile;

TEST(CodeDigestTest, FileDigestIsSha256OfTheBytes) {
  testkit::TempDir dir;
  writeFile(dir.path() / "abc", "abc");
  auto digest = platform::codesign::fileDigest((dir.path() / "abc").string());
  ASSERT_TRUE(digest);
  EXPECT_EQ(platform::hexEncode(*digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // A path with no item gives no digest, not the digest of zero bytes.
  EXPECT_FALSE(platform::codesign::fileDigest((dir.path() / "missing").string()));
  // Only regular files have a digest; a FIFO is not waited on.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(platform::codesign::fileDigest((dir.path() / "fifo").string()));
}

// Every change below a bundle changes its digest, except the signature file itself.
TEST(CodeDigestTest, BundleDigestSealsEveryEntry) {
  struct Change {
    const char* what;
    std::function<void(const fs::path&)> apply;
    bool changes;
  };
  const std::vector<Change> changes = {
      {"file content", [](const fs::path& b) { writeFile(b / "Contents/Resources/a.txt", "A!"); }, true},
      {"added file", [](const fs::path& b) { writeFile(b / "Contents/extra", ""); }, true},
      {"removed file", [](const fs::path& b) { fs::remove(b / "Contents/Resources/a.txt"); }, true},
      {"renamed file",
       [](const fs::path& b) { fs::rename(b / "Contents/Resources/a.txt", b / "Contents/Resources/b.txt"); },
       true},
      {"added folder", [](const fs::path& b) { fs::create_directory(b / "Contents/Empty"); }, true},
      {"link target",
       [](const fs::path& b) {
         // create_symlink fails on a name that exists, so the old link goes first. Nothing in the
         // bundle is named elsewhere, so the link's target text alone must change the digest.
         fs::remove(b / "Contents/link");
         fs::create_symlink("elsewhere", b / "Contents/link");
       },
       true},
      {"signature file",
       [](const fs::path& b) { writeFile(b / "Contents/_CodeSignature/CodeSignature.qsig", "x"); }, false},
  };
  for (const auto& change : changes) {
    // Each change starts from a new copy of the bundle, so one change cannot hide or cause the
    // effect of the next.
    testkit::TempDir dir;
    fs::path bundle = dir.path() / "App.app";
    writeFile(bundle / "Contents/MacOS/App", "binary");
    writeFile(bundle / "Contents/Resources/a.txt", "A");
    fs::create_symlink("MacOS/App", bundle / "Contents/link");
    auto before = platform::codesign::bundleDigest(bundle.string());
    ASSERT_TRUE(before);
    change.apply(bundle);
    auto after = platform::codesign::bundleDigest(bundle.string());
    ASSERT_TRUE(after) << change.what;
    // For the signature file case both sides are false: equal digests are the expected result.
    EXPECT_EQ(*before != *after, change.changes) << change.what;
  }
}

}  // namespace
