/*
 * Exercises the relocated copy search against real folders in a sandbox, with a fixed account
 * table and made-up creation dates. The fixture builds a reference bundle apart from the homes,
 * and each test then lays out homes and bundles and checks the path returned. Captured log lines
 * show which steps ran, where the result alone cannot tell. The last test reads dates from the
 * file system itself through installer::creationDate.
 */
#include "installer/relocation/QMERelocatedInstallerSearch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/system/Users.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
using installer::AccountTable;

constexpr uid_t kUser = 501;
constexpr const char kIdentifier[] = "com.quarix.installer.QuarixSetup";

// Members are built in the order declared: root comes before diagnostics, which takes it, and
// users and dates come before search, which refers to both.
class RelocationTest : public ::testing::Test {
 protected:
  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  logcapture::SystemLog systemLog;
  testkit::TempDir elsewhere;
  // Uid 501 has two names, alice and alias, so a home under either belongs to the user searched
  // for; bob has another uid.
  QMEInstallerUserManager users{std::make_shared<installer::TableAccountSource>(
      AccountTable{{"root", 0}, {"alice", kUser}, {"alias", kUser}, {"bob", 502}}, AccountTable{})};
  std::map<std::string, timespec> dates;  // other paths: one shared date
  // The reader looks in dates at each call, so a test can change a path's date after search was
  // built. Unlisted paths get 1000 s and therefore match each other.
  QMERelocatedInstallerSearch search{users, kUser, [this](const std::string& path) -> std::optional<timespec> {
                                       auto found = dates.find(path);
                                       return found != dates.end() ? found->second : timespec{1000, 0};
                                     }};
  std::string reference;

  // The reference has its own temporary folder, so a search of the homes does not meet it and
  // report it as the copy.
  void SetUp() override { reference = bundle((elsewhere.path() / "QuarixSetup.app").string()); }

  std::string home(const std::string& name) const {
    return root.makeDir(platform::userHomeRoot() + "/" + name).string();
  }
  // Passing nullopt still writes an Info.plist, but one without an identifier. The path comes back
  // so that a test can compare it with a search result.
  static std::string bundle(const std::string& path, std::optional<std::string> identifier = kIdentifier) {
    fs::create_directories(path + "/Contents");
    platform::Dictionary info;
    if (identifier) info["CFBundleIdentifier"] = *identifier;
    EXPECT_TRUE(platform::plist::write(path + "/Contents/Info.plist", info, platform::plist::Format::Xml));
    return path;
  }
  // levels("/a", 2) gives "/a/l1/l2"; the folders are made only when bundle() creates the whole
  // path.
  static std::string levels(const std::string& from, int count) {
    std::string path = from;
    for (int i = 1; i <= count; ++i) path += "/l" + std::to_string(i);
    return path;
  }
};

TEST_F(RelocationTest, DirectCandidateComesBeforeAnySearch) {
  const std::string alice = home("alice");
  // This copy would match as well, so returning the other one shows that the fixed place wins.
  bundle(alice + "/Applications/QuarixSetup.app");
  const std::string direct = bundle(alice + "/Downloads/QuarixSetup/QuarixSetup.app");
  EXPECT_EQ(search.findRelocatedApplication(reference, nullptr), direct);
  EXPECT_EQ(systemLog.count("Searching for installers under"), 0u);
  // Equal counts show that the lines sent to the system log also reach the diagnostics log.
  EXPECT_EQ(diagnostics.messages("install debug").size(), systemLog.messages().size());
}

TEST_F(RelocationTest, SearchReachesSevenLevelsBelowTheHome) {
  const std::string alice = home("alice");
  // Six folders are entered and the bundle is the seventh level.
  const std::string seven = bundle(levels(alice, 6) + "/Copy.app");
  EXPECT_EQ(search.findRelocatedApplication(reference, nullptr), seven);
  fs::remove_all(seven);
  // l7 is seen but not entered, because 7 is more than the depth of 6, so the bundle inside stays
  // unseen.
  bundle(levels(alice, 7) + "/Copy.app");
  EXPECT_FALSE(search.findRelocatedApplication(reference, nullptr));
}

TEST_F(RelocationTest, BundlesAreNotEntered) {
  const std::string alice = home("alice");
  // The outer bundle has a foreign identifier, so only going inside it could turn up the matching
  // Inner.app.
  bundle(alice + "/Other.app", "com.other");
  bundle(alice + "/Other.app/Contents/Inner.app");
  bundle(alice + "/Plugins.bundle/Inner.app");
  // A dotted folder holding "Contents" is not entered; a plain one is.
  bundle(alice + "/my.stuff/Contents/Inner.app");
  EXPECT_FALSE(search.findRelocatedApplication(reference, nullptr));
  // No part of this path above Inner.app has a dot, so the "Contents" test is not reached for it.
  const std::string plain = bundle(alice + "/plain/Contents/Inner.app");
  EXPECT_EQ(search.findRelocatedApplication(reference, nullptr), plain);
}

TEST_F(RelocationTest, LinksAreNeitherCandidatesNorVisited) {
  const std::string alice = home("alice");
  // Identifier and date both match here, so only the refusal of links can make the checks below
  // fail.
  const std::string real = bundle((elsewhere.path() / "Real/QuarixSetup.app").string());
  fs::create_directories(alice + "/Downloads/QuarixSetup");
  fs::create_symlink(real, alice + "/Downloads/QuarixSetup/QuarixSetup.app");
  fs::create_symlink(elsewhere.path() / "Real", alice + "/linked");
  EXPECT_FALSE(search.compareApplicationAt(alice + "/Downloads/QuarixSetup/QuarixSetup.app", reference));
  // Counted before the full search runs, which tries the same link again and would add a second
  // line.
  EXPECT_EQ(systemLog.count("Candidate path is not a directory."), 1u);
  EXPECT_FALSE(search.findRelocatedApplication(reference, nullptr));
}

TEST_F(RelocationTest, CandidateMustMatchIdentifierAndDate) {
  const std::string alice = home("alice");
  const std::string candidate = bundle(alice + "/Downloads/QuarixSetup/QuarixSetup.app");
  dates[candidate] = timespec{1001, 0};
  EXPECT_FALSE(search.compareApplicationAt(candidate, reference));
  EXPECT_EQ(systemLog.count("has creation date"), 1u);
  // Without its entry the candidate falls back to the shared date and matches again.
  dates.erase(candidate);
  EXPECT_TRUE(search.compareApplicationAt(candidate, reference));

  const std::string anonymous = bundle((elsewhere.path() / "Anonymous.app").string(), std::nullopt);
  EXPECT_FALSE(search.compareApplicationAt(candidate, anonymous));
  // Even a bundle compared with itself fails when it has no identifier.
  EXPECT_FALSE(search.compareApplicationAt(anonymous, anonymous));
  // A name without ".app" is refused before the path is looked up and logs nothing, so the count
  // below comes from Missing.app alone.
  EXPECT_FALSE(search.compareApplicationAt(alice + "/Downloads/QuarixSetup", reference));
  EXPECT_FALSE(search.compareApplicationAt(alice + "/Missing.app", reference));
  EXPECT_EQ(systemLog.count("File missing or unable to aquire attributes of path: "), 1u);
}

TEST_F(RelocationTest, UsersWithoutAMatchingHome) {
  // carol is not in the account table, so her home is skipped before any path in it is checked.
  bundle(home("carol") + "/Downloads/QuarixSetup/QuarixSetup.app");
  EXPECT_FALSE(search.findRelocatedApplication(reference, nullptr));
  EXPECT_EQ(systemLog.count("Checking for installer at"), 0u);
  // The second name of the same uid has the home.
  const std::string alias = bundle(home("alias") + "/Downloads/QuarixSetup/QuarixSetup.app");
  EXPECT_EQ(search.findRelocatedApplication(reference, nullptr), alias);
}

TEST(RelocatedPrefixTest, RandomisedCopies) {
  EXPECT_TRUE(QMERelocatedInstallerSearch::isRelocated("/var/folders/x/QuarixSetup.app"));
  EXPECT_TRUE(QMERelocatedInstallerSearch::isRelocated("/private/var/folders/x/QuarixSetup.app"));
  EXPECT_FALSE(QMERelocatedInstallerSearch::isRelocated("/Applications/QuarixSetup.app"));
}

}  // namespace

namespace {

TEST(CreationDateTest, ReadsFoldersAndDanglingLinks) {
  testkit::TempDir dir;
  const std::string target = (dir.path() / "target").string();
  fs::create_directory(target);
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "link");
  EXPECT_TRUE(installer::creationDate(target));
  // The link itself is read, not what it would lead to.
  EXPECT_TRUE(installer::creationDate((dir.path() / "link").string()));
  // A missing item gives nothing, unlike the dangling link, which exists itself.
  EXPECT_FALSE(installer::creationDate((dir.path() / "missing").string()));
}

}  // namespace
