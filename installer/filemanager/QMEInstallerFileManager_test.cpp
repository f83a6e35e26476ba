/*
 * Exercises rule lookup, manifest reading, the completion of ids and the creation of folders and
 * links on real files below a sandbox root, with account tables supplied in memory. System paths
 * go to the manager and platform::systemPath finds the result on disk. Modes are checked under any
 * user, while owner and group of created items are checked in the main fixture only when the tests
 * run as root. The last test covers the unprivileged case by giving up root in a child process.
 */
#include "installer/filemanager/QMEInstallerFileManager.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/core/SystemPath.h"
#include "platform/system/Users.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using installer::AccountTable;
using installer::FileType;
using installer::PermissionRule;
namespace fs = std::filesystem;

// A rule with only the fields the lambda sets.
template <typename Set>
PermissionRule with(Set set) {
  // Comparing against a rule built this way also proves that the fields not mentioned are unset,
  // since equality covers them all.
  PermissionRule r;
  set(r);
  return r;
}

class FileManagerTest : public ::testing::Test {
 protected:
  // Order matters in these members: the diagnostics log is built from the root, and the manager
  // keeps a pointer to the users, which must therefore be declared first and destroyed last.
  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  logcapture::SystemLog systemLog;
  // The group table names neither wheel nor admin, yet the tests expect both to resolve, to 0 and
  // to platform::adminGroupId().
  QMEInstallerUserManager users{std::make_shared<installer::TableAccountSource>(
      AccountTable{{"root", 0}, {"daemon", 1}}, AccountTable{{"root", 0}, {"staff", 20}})};
  QMEInstallerFileManager manager{std::nullopt, &users};

  // The path serves only the error texts. An empty group leaves room for a test to set a numeric
  // group id instead.
  PermissionRule rule(std::optional<std::string> group, uint32_t mode) {
    PermissionRule r;
    r.ownerName = "root";
    r.groupName = std::move(group);
    r.mode = mode;
    r.path = "/x";
    return r;
  }
};

TEST_F(FileManagerTest, BuiltInRulesResolveToOwnerGroupAndMode) {
  const uint32_t admin = platform::adminGroupId();
  struct Case {
    const char* path;
    FileType type;
    uint32_t group;
    uint32_t mode;
  };
  // The paths probe the edges of the lookup: an item several levels below its rule, an item at the
  // rule's own path, and "/usr/bin2", which shares text but no component with "/usr/bin".
  const Case cases[] = {
      {"/Library/Logs/a/b.log", FileType::Regular, admin, 0640},
      {"/Library/Logs", FileType::Directory, 0, 0755},  // its own wildcard rule does not apply
      {"/Library/Logs", FileType::Regular, 0, 0644},
      {"/Library/Printers/x", FileType::Directory, admin, 0755},
      {"/Library/Widgets/w/y", FileType::Regular, admin, 0644},
      {"/Library/Caches/c", FileType::Regular, admin, 0644},
      {"/usr/bin/tool", FileType::Regular, 0, 0755},
      {"/usr/bin2/tool", FileType::Regular, 0, 0644},
      {"/usr/sbin/tool", FileType::Regular, 0, 0755},
      {"/Applications/A.app", FileType::SymbolicLink, 0, 0755},
      {"/usr/local/bin/t", FileType::Executable, 0, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto found = manager.permissionsOfItemAtPath(c.path, c.type);
    ASSERT_TRUE(found);
    foundation::Error error;
    auto ids = QMEInstallerFileManager::ensureOwnerIdsAndPermissionsSpecified(*found, &error, users);
    ASSERT_TRUE(ids) << error.localizedDescription;
    EXPECT_EQ(ids->ownerId, 0u);
    EXPECT_EQ(ids->groupId, c.group);
    EXPECT_EQ(ids->mode, c.mode);
  }
  // "/" has only a wildcard rule, which does not cover its own path, and no parent to climb to.
  EXPECT_FALSE(manager.permissionsOfItemAtPath("/", FileType::Directory));
  // The built-in executable rule carries the flag, so the lookup of "/usr/local/bin/t" logs no
  // warning.
  EXPECT_EQ(systemLog.count("should have IsMach-OExecutable = YES"), 0u);
}

TEST_F(FileManagerTest, ExecutableRuleWithoutTheFlagIsCompletedWithAWarning) {
  installer::PermissionRules rules;
  rules[FileType::Executable]["/opt"] = {rule("staff", 0755)};
  // The helper makes an exact rule; without this flag it would match "/opt" alone and not
  // "/opt/tool".
  rules[FileType::Executable]["/opt"].front().isWildcardPath = true;
  QMEInstallerFileManager custom(rules, &users);
  auto found = custom.permissionsOfItemAtPath("/opt/tool", FileType::Executable);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->isExecutable);
  EXPECT_EQ(found->groupName, "staff");
  EXPECT_EQ(systemLog.count("Warning: Ownership and permissions plist files should have IsMach-OExecutable = YES "
                            "for FileTypeExecutable entries."),
            1u);
  // Without any rule: an empty one carrying the flag.
  auto none = custom.permissionsOfItemAtPath("/elsewhere", FileType::Executable);
  ASSERT_TRUE(none);
  // Equality shows that neither owner, group nor mode has been invented for the unmatched path.
  EXPECT_EQ(*none, with([](auto& r) { r.isExecutable = true; }));
}

TEST_F(FileManagerTest, TableFromAManifestDictionary) {
  using platform::Array;
  using platform::Dictionary;
  // Mixes usable entries with ones that must be dropped: a string among the rules, a negative
  // owner id and a file type that is not known.
  const Dictionary table{
      {"NSFileTypeRegular",
       Dictionary{{"/opt/quarix", Array{Dictionary{{"IsWildcardPath", true},
                                                   {"NSFileOwnerAccountName", "root"},
                                                   {"NSFileGroupOwnerAccountID", 20},
                                                   {"NSFilePosixPermissions", 0600},
                                                   {"Path", "/opt/quarix"}},
                                        "not a rule"}}}},
      {"FileTypeExecutable", Dictionary{{"/opt/quarix/bin/tool", Array{Dictionary{{"IsMach-OExecutable", true},
                                                                                   {"NSFileOwnerAccountID", -1},
                                                                                   {"NSFilePosixPermissions", 0755}}}}}},
      {"NSFileTypeSocket", Dictionary{{"/", Array{Dictionary{}}}}},
  };
  QMEInstallerFileManager custom(installer::permissionRulesFromDictionary(table), &users);
  // The climb passes "/opt/quarix/etc", which has no entry, and finds the wildcard one level
  // higher.
  auto regular = custom.permissionsOfItemAtPath("/opt/quarix/etc/conf", FileType::Regular);
  ASSERT_TRUE(regular);
  EXPECT_EQ(*regular, with([](auto& r) {
              r.isWildcardPath = true;
              r.ownerName = "root";
              r.groupId = 20;
              r.mode = 0600;
              r.path = "/opt/quarix";
            }));
  // This rule has no wildcard key, so it is exact and applies to the tool's own path.
  auto tool = custom.permissionsOfItemAtPath("/opt/quarix/bin/tool", FileType::Executable);
  ASSERT_TRUE(tool);
  EXPECT_TRUE(tool->isExecutable);
  EXPECT_FALSE(tool->ownerId);  // a negative id is no id
  // Two types remain because the socket entry is left out, and the path keeps one rule because the
  // string beside it is skipped.
  EXPECT_EQ(custom.permissionRules().size(), 2u);
  EXPECT_EQ(custom.permissionRules().at(FileType::Regular).at("/opt/quarix").size(), 1u);
}

TEST_F(FileManagerTest, CompletingRules) {
  foundation::Error error;
  auto byName = QMEInstallerFileManager::ensureOwnerIdsAndPermissionsSpecified(rule("admin", 0644), &error, users);
  ASSERT_TRUE(byName);
  // The completed rule holds numbers only: the names and the path "/x" that went in are not
  // carried over.
  EXPECT_EQ(*byName, with([](auto& r) {
              r.ownerId = 0;
              r.groupId = platform::adminGroupId();
              r.mode = 0644;
            }));

  // The owner still has to be looked up by name here, which shows that a given group id survives a
  // partly resolved rule.
  PermissionRule numeric = rule(std::nullopt, 0644);
  numeric.groupId = 80;  // kept as given
  EXPECT_EQ(QMEInstallerFileManager::ensureOwnerIdsAndPermissionsSpecified(numeric, &error, users)->groupId, 80u);

  // Ids 5 and 6 are in neither account table, so getting the rule back unchanged shows that a
  // complete rule is not checked against them.
  PermissionRule complete = with([](auto& r) {
    r.ownerId = 5;
    r.groupId = 6;
    r.mode = 0600;
    r.path = "/p";
  });
  EXPECT_EQ(QMEInstallerFileManager::ensureOwnerIdsAndPermissionsSpecified(complete, &error, users), complete);

  struct Failure {
    PermissionRule rule;
    const char* text;
  };
  PermissionRule noMode = rule("wheel", 0644);
  noMode.mode.reset();
  // The rule without a user name must stay last, because the check after the loop reads the error
  // it leaves behind. Its group resolves, so the missing owner alone causes the failure.
  const Failure failures[] = {
      {noMode, "Posix permissions missing from info: "},
      {rule("no-such-group", 0644), "Cannot resolve user id or group id from info: "},
      {with([](auto& r) {
         r.groupName = "wheel";
         r.mode = 0644;
         r.path = "/x";
       }),
       "Cannot resolve user id or group id from info: "},
  };
  for (const auto& f : failures) {
    // Cleared on each round so that text from the case before cannot satisfy the checks.
    error = {};
    EXPECT_FALSE(QMEInstallerFileManager::ensureOwnerIdsAndPermissionsSpecified(f.rule, &error, users));
    EXPECT_EQ(error.domain, "com.quarix.installer");
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.localizedDescription.rfind(f.text, 0), 0u) << error.localizedDescription;
  }
  EXPECT_NE(error.localizedDescription.find("error:Error: no user name or id in manifest for path /x"),
            std::string::npos);
  // A null error is fine for these helpers. Id 0 and id 80 turn into names without the account
  // tables.
  EXPECT_EQ(QMEInstallerFileManager::userNameFromFileInfo(with([](auto& r) { r.ownerId = 0; }), nullptr), "root");
  EXPECT_EQ(QMEInstallerFileManager::groupNameFromFileInfo(with([](auto& r) { r.groupId = 80; }), nullptr), "admin");
  EXPECT_FALSE(QMEInstallerFileManager::groupNameFromFileInfo(with([](auto& r) { r.path = "/q"; }), &error));
  EXPECT_EQ(error.localizedDescription, "Error: no group name or id in manifest for path /q");
}

TEST_F(FileManagerTest, CreatesMissingFoldersWithTheirRules) {
  // Only "/Library" exists beforehand, so the call has three folders to make. The trailing slash
  // in the path must not add a fourth.
  root.makeDir("/Library");
  foundation::Error error;
  ASSERT_TRUE(manager.createDirectoryWithIntermediatesAtPath("/Library/Printers/Quarix/Sub/", &error))
      << error.localizedDescription;
  struct Expected {
    const char* path;
    gid_t group;
  };
  // "/Library/Printers" gets group 0 from the "/" rule because its own wildcard starts one level
  // down, where the admin group takes over.
  const Expected expected[] = {{"/Library/Printers", 0},
                               {"/Library/Printers/Quarix", platform::adminGroupId()},
                               {"/Library/Printers/Quarix/Sub", platform::adminGroupId()}};
  for (const auto& e : expected) {
    SCOPED_TRACE(e.path);
    struct stat st {};
    ASSERT_EQ(::stat(platform::systemPath(e.path).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    if (::geteuid() == 0) {
      EXPECT_EQ(st.st_uid, 0u);
      EXPECT_EQ(st.st_gid, e.group);
    }
  }
  // A folder that already exists is a success with nothing to create.
  EXPECT_TRUE(manager.createDirectoryWithIntermediatesAtPath("/Library/Printers", &error));

  // An existing ancestor that is not a folder.
  std::ofstream(platform::systemPath("/Library/file")) << "x";
  // A path below a regular file fails with ENOTDIR and not ENOENT, so the climb ends at once and
  // the check for a folder fails.
  EXPECT_FALSE(manager.createDirectoryWithIntermediatesAtPath("/Library/file/a", nullptr));
}

TEST_F(FileManagerTest, RelativePathIsRefused) {
  foundation::Error error;
  EXPECT_FALSE(manager.createDirectoryWithIntermediatesAtPath("Library/Quarix", &error));
  EXPECT_EQ(error.domain, "com.quarix.installer");
  EXPECT_EQ(error.code, 1);
  EXPECT_EQ(error.localizedDescription, "Path must be absolute: Library/Quarix");
}

TEST_F(FileManagerTest, LinksReplaceWhateverIsThere) {
  root.makeDir("/Library/Links");
  const std::string link = "/Library/Links/current";
  const std::string real = platform::systemPath(link);
  // Can be dereferenced without a check, as the built-in wildcard at "/" covers links at any path
  // below it.
  const PermissionRule linkRule = *manager.permissionsOfItemAtPath(link, FileType::SymbolicLink);
  foundation::Error error;

  // A dangling link is still something there.
  fs::create_symlink("/no/such/target", real);
  // Without replacement the dangling link is left there and the new one cannot be made.
  EXPECT_FALSE(manager.createSymbolicLinkAtPath(link, "/first", linkRule, false, &error));
  ASSERT_TRUE(manager.createSymbolicLinkAtPath(link, "/first", linkRule, true, &error)) << error.localizedDescription;
  EXPECT_EQ(fs::read_symlink(real), "/first");
  // "/first" does not exist either, so this replaces a dangling link that the manager made itself.
  ASSERT_TRUE(manager.createSymbolicLinkAtPath(link, "/second", linkRule, true, &error));
  EXPECT_EQ(fs::read_symlink(real), "/second");
  if (::geteuid() == 0) {
    struct stat st {};
    ASSERT_EQ(::lstat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, 0u);
  }

  // A folder with something inside is not removed.
  fs::remove(real);
  // The inner folder makes rmdir refuse, so replacing must fail and leave both folders in place.
  fs::create_directories(real + "/inside");
  EXPECT_FALSE(manager.createSymbolicLinkAtPath(link, "/third", linkRule, true, &error));
  // The message names the system path, not the mapped path on disk.
  EXPECT_EQ(error.localizedDescription.rfind("Failed to delete symbolic link " + link + ". ", 0), 0u);
  // This rule has neither mode nor group, so it is refused before the existing item is looked at.
  EXPECT_FALSE(manager.createSymbolicLinkAtPath(link, "/third", with([](auto& r) { r.ownerName = "root"; }), true, &error));
}

}  // namespace

namespace {

// Run by an ordinary user, folders still get their modes; their owner is
// whoever made them.
TEST(FileManagerUnprivilegedTest, ModesApplyWithoutOwnership) {
  testkit::SandboxRoot root;
  const fs::path library = root.makeDir("/Library");
  constexpr uid_t kNobody = 65534;
  // Everything is built inside the lambda, so in the forked case the managers are created after
  // the child has given up root.
  auto create = [] {
    QMEInstallerUserManager users(std::make_shared<installer::TableAccountSource>(AccountTable{{"root", 0}},
                                                                                  AccountTable{}));
    QMEInstallerFileManager manager(std::nullopt, &users);
    return manager.createDirectoryWithIntermediatesAtPath("/Library/Widgets/Quarix", nullptr);
  };
  uid_t expectedOwner = ::geteuid();
  if (::geteuid() == 0) {
    // The child no longer runs as root, so both folders are opened to everyone; otherwise it could
    // not create anything below "/Library".
    fs::permissions(root.path(), fs::perms::all);
    fs::permissions(library, fs::perms::all);
    // Giving up root cannot be undone, so it happens in a child and this process keeps its rights
    // for the remaining tests.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The group has to change first, since setgid to another group is no longer permitted once
      // the user id is given up. Leaving through _exit skips the exit handlers and destructors
      // inherited from the test process, among them that of the sandbox root.
      bool ok = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 && create();
      ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    // Waiting also ensures that the folders are finished before they are inspected below.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    expectedOwner = kNobody;
  } else {
    ASSERT_TRUE(create());
  }
  for (const char* path : {"/Library/Widgets", "/Library/Widgets/Quarix"}) {
    struct stat st {};
    ASSERT_EQ(::stat(platform::systemPath(path).c_str(), &st), 0) << path;
    // The folders are made with 0700, so finding 0755 proves that the mode step ran although the
    // ownership step was skipped.
    EXPECT_EQ(st.st_mode & 07777, 0755u) << path;
    EXPECT_EQ(st.st_uid, expectedOwner) << path;
  }
}

}  // namespace
