/*
 * Checks the file helpers against real files below a sandbox root. The fixture makes three home
 * folders before each test, and the tests add the files they need, call a helper and look at the
 * result through separate means such as stat or a stream. The wildcard name rule is tested alone
 * in a table, without touching the disk. Failure cases check the error value as well as the
 * result.
 */
#include "foundation/extensions/FileManagerExtensions.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/core/SystemPath.h"
#include "platform/system/Users.h"
#include "testing/testkit/SandboxRoot.h"

namespace {
using namespace foundation::NSFileManagerExtensions;
namespace fs = std::filesystem;

// Creates missing parent folders first and replaces the contents of an existing file.
void touch(const fs::path& path, const std::string& contents = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << contents;
}

std::string readAll(const fs::path& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WildcardComponent, Rules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // The expected results follow from testing prefix and suffix separately: for "ab*ba" the name
  // "aba" starts with "ab" and ends with "ba", so it matches, while "ab" fails on the suffix.
  const Case cases[] = {
      {"*", "anything", true},
      {"*", "", true},
      {"*.plist", "com.quarix.QAV.PLIST", true},
      {"*.plist", "plist", false},
      {"com.quarix*", "COM.QUARIX.tray", true},
      {"com.quarix*", "org.quarix", false},
      {"ab*ba", "aba", true},  // prefix and suffix may share the middle "b"
      {"a*a", "a", true},
      {"ab*ba", "ab", false},
      {"ab*ba", "abba", true},
      {"ab*ba", "abXba", true},
      {"a*b*c", "a-b*c", true},  // a second star is an ordinary character
      {"a*b*c", "a-bc", false},
      {"exact", "exact", true},
      {"exact", "EXACT", false},  // without a star the name must be exact
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wildcardComponentMatches(c.pattern, c.name), c.match) << c.pattern << " ~ " << c.name;
  }
}

class FileManagerTest : public ::testing::Test {
 protected:
  testkit::SandboxRoot root;
  // Members are initialised in declaration order, so the sandbox stands before the home root is
  // mapped; keep root first.
  fs::path home = platform::systemPath(platform::userHomeRoot());
  void SetUp() override {
    for (const char* user : {"Shared", "alice", "bob"}) fs::create_directories(home / user);
  }
};

TEST_F(FileManagerTest, ExpandsHomeRelativePathsForEveryUser) {
  foundation::Error error;
  auto paths = expandPathForAllUsers(std::string("~/Library/Logs"), &error);
  ASSERT_TRUE(paths);
  // "Shared" comes first because names are sorted by byte and capitals precede small letters. None
  // of these Library/Logs folders exists: expansion alone does not look for them.
  EXPECT_EQ(*paths, (std::vector<std::string>{(home / "Shared/Library/Logs").string(),
                                              (home / "alice/Library/Logs").string(),
                                              (home / "bob/Library/Logs").string()}));
  EXPECT_EQ(*expandPathForAllUsers(std::string("/etc/hosts"), &error),
            std::vector<std::string>{"/etc/hosts"});
  EXPECT_TRUE(expandPathForAllUsers(std::string("  "), &error)->empty());
  EXPECT_TRUE(expandPathForAllUsers(std::nullopt, &error)->empty());

  // With the home root gone the listing itself fails, which must give no value at all, unlike the
  // empty lists for blank and missing paths above.
  fs::remove_all(home);
  EXPECT_FALSE(expandPathForAllUsers(std::string("~/x"), &error));
  EXPECT_EQ(error.code, foundation::kFileReadNoSuchFileError);
}

TEST_F(FileManagerTest, MatchesWildcardPathsAcrossUsers) {
  touch(home / "alice/Library/Logs/Quarix.LOG");
  touch(home / "alice/Library/Logs/other.txt");
  touch(home / "bob/Library/Logs/quarix-2.log");
  // Shared has no Library/Logs: contributes nothing, no error.
  foundation::Error error;
  // "Quarix.LOG" must match "*.log", so the suffix is compared without regard to case and the
  // result keeps the name's own spelling.
  auto suffix = matchesForWildCardedPath(std::string("~/Library/Logs/*.log"), &error);
  ASSERT_TRUE(suffix);
  EXPECT_EQ(*suffix, (std::vector<std::string>{(home / "alice/Library/Logs/Quarix.LOG").string(),
                                               (home / "bob/Library/Logs/quarix-2.log").string()}));

  auto prefix = matchesForWildCardedPath(std::string("~/Library/Logs/quarix*"), &error);
  ASSERT_TRUE(prefix);
  EXPECT_EQ(prefix->size(), 2u);

  // A path without a star takes the same route: found it gives one entry, and missing it gives an
  // empty list, not an error.
  auto exact = matchesForWildCardedPath((home / "alice/Library/Logs/other.txt").string(), &error);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 1u);
  EXPECT_TRUE(matchesForWildCardedPath((home / "alice/Library/Logs/missing.txt").string(), &error)->empty());
  // Here the parent folder does not exist either, and that too counts as no match.
  EXPECT_TRUE(matchesForWildCardedPath((home / "nobody/x/*").string(), &error)->empty());

  // A trailing slash names the same entry.
  auto folders = matchesForWildCardedPath(std::string("~/Library/"), &error);
  ASSERT_TRUE(folders);
  // Shared is left out because it has no Library entry: matching, unlike expansion, returns only
  // what exists.
  EXPECT_EQ(*folders,
            (std::vector<std::string>{(home / "alice/Library").string(), (home / "bob/Library").string()}));
  // Both trailing slashes are dropped, so Logs itself is matched and not its contents.
  auto logs = matchesForWildCardedPath((home / "alice/Library/Logs//").string(), &error);
  ASSERT_TRUE(logs);
  EXPECT_EQ(*logs, std::vector<std::string>{(home / "alice/Library/Logs").string()});
}

TEST_F(FileManagerTest, ListingErrorOtherThanMissingEndsTheMatch) {
  touch(home / "alice/file");
  foundation::Error error;
  // A regular file where a folder is expected cannot be listed.
  EXPECT_FALSE(matchesForWildCardedPath((home / "alice/file/*").string(), &error));
  // The exact errno is left open; what matters is that the listing's own error reaches the caller.
  EXPECT_EQ(error.domain, foundation::kCocoaErrorDomain);
  EXPECT_NE(error.posixCode, 0);
}

TEST_F(FileManagerTest, CreatesDeepDirectoriesWithAttributes) {
  fs::path deep = root.path() / "a/b/c";
  foundation::Error error;
  // Without owner and group the ownership call is skipped, so the test needs no special rights.
  FileAttributes attributes{std::nullopt, std::nullopt, 0750};
  ASSERT_TRUE(createDeepDirectoryAtPath(deep.string(), attributes, &error)) << error.localizedDescription;
  // All three levels were missing, so each must carry the mode, not just the deepest.
  for (const fs::path& p : {root.path() / "a", root.path() / "a/b", deep}) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u) << p;
  }
  // Nothing is missing this time, so the call succeeds without creating a folder or setting
  // attributes.
  EXPECT_TRUE(createDeepDirectoryAtPath(deep.string(), attributes, &error));  // already there
  touch(root.path() / "file");
  // The upward walk finds a regular file where a folder is needed and gives up.
  EXPECT_FALSE(createDeepDirectoryAtPath((root.path() / "file/sub").string(), attributes, &error));
}

TEST_F(FileManagerTest, RootAdminAttributes) {
  EXPECT_EQ(rootAdminDirectoryAttributes(), (FileAttributes{0, platform::adminGroupId(), 0755}));
  EXPECT_EQ(rootAdminFileAttributes(), (FileAttributes{0, platform::adminGroupId(), 0644}));
}

TEST_F(FileManagerTest, CopyAndOverwriteReplacesContentsAndAttributes) {
  // Counting the entries of the sandbox root before and after shows whether a temporary file
  // stayed beside the destination.
  auto entriesOfRoot = [&] {
    size_t entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(root.path())) ++entries;
    return entries;
  };
  const size_t before = entriesOfRoot();  // what the sandbox and the fixture made
  fs::path source = root.path() / "source", destination = root.path() / "destination";
  touch(source, "new contents");
  // The two modes differ, so 0640 on the result can only have come from the source.
  chmod(source.c_str(), 0640);
  // The old text is longer than the new, so overwriting in place without truncation would leave a
  // tail and fail the comparison.
  touch(destination, "old and longer contents");
  chmod(destination.c_str(), 0666);
  foundation::Error error;
  ASSERT_TRUE(copyAndOverwriteItemAtPath(source.string(), destination.string(), &error))
      << error.localizedDescription;
  EXPECT_EQ(readAll(destination), "new contents");
  struct stat st {};
  ASSERT_EQ(stat(destination.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(entriesOfRoot(), before + 2);  // source, destination: no temporary file left

  EXPECT_FALSE(copyAndOverwriteItemAtPath("", destination.string(), &error));
  EXPECT_FALSE(copyAndOverwriteItemAtPath((root.path() / "missing").string(), destination.string(), &error));
  EXPECT_EQ(error.code, foundation::kFileReadNoSuchFileError);
  // Neither failed copy may have changed the destination.
  EXPECT_EQ(readAll(destination), "new contents");
}

}  // namespace
