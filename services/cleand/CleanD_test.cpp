// The clean daemon as a process behind the real service manager, asked
// through the clean client's proxy: cleans, moves and deletes on real files.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/system/Users.h"
#include "scanserver/cleanclient/QMECleanDSessionProtocol.h"
#include "scanserver/cleanclient/QMECleanProxy.h"
#include "services/testsupport/ServiceProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;

constexpr uid_t kOtherUid = 65534;  // nobody

// A file that cannot be opened reads as an empty string, so an empty result does not prove that
// the file exists.
std::string contentOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The temporary stream closes at the end of its statement, so the content is written out before
// the mode is set. The explicit chmod gives the exact mode whatever the umask is.
void write(const fs::path& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << content;
  ::chmod(path.c_str(), mode);
}

// Uses lstat, so a link is not followed. The mask drops the file type and keeps the permission,
// set-id and sticky bits; if lstat fails, the zeroed struct gives 0.
mode_t modeOf(const fs::path& path) {
  struct stat status {};
  ::lstat(path.c_str(), &status);
  return status.st_mode & 07777;
}

// Wraps the clean-up text as `cleanFile` gets it: under "CleanupXML" inside "scanCleanup". The
// closing NUL is added as a one-character string because appending the literal "\0" would add
// nothing. The path goes in unescaped, so it must hold no XML special characters.
Dictionary cleanupRecord(const fs::path& file, const std::string& removes) {
  const std::string xml = "<cleanup version=\"1\"><threat name=\"T\"/><file path=\"" + file.string() + "\"/>" +
                          removes + "</cleanup>" + std::string(1, '\0');
  return Dictionary{{"scanCleanup", Value(Dictionary{{"CleanupXML", Value(xml)}})}};
}

// Walks down the nested answer one key at a time. A missing level counts as not cleaned, so an
// answer of another shape gives false instead of a null dereference.
bool cleaned(const Dictionary& answer) {
  const Value* list = answer.find(kCleanDReportListKey);
  const Value* threats = list ? list->find(kCleanDThreatsKey) : nullptr;
  const Value* threat = threats ? threats->find(kCleanDThreatKey) : nullptr;
  const Value* success = threat ? threat->find(kCleanDCleanupSuccessKey) : nullptr;
  return success && success->boolValue();
}

// Runs a manager and a daemon for each test. Members are built in the order they are declared and
// destroyed in reverse, so the sandbox exists before both processes are started and outlives them
// and the proxy. Keep `root` first.
class CleanDTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Another user must reach the files below the sandbox.
    ::chmod(root.path().c_str(), 0755);
    // The manager must be ready and the daemon's service reachable before a test sends its first
    // request; otherwise a failure could come from start-up and not from the action tested.
    ASSERT_TRUE(manager.waitReady());
    ASSERT_TRUE(servicestest::waitForService(kCleanDServiceName));
    work = root.makeDir("/Users/Shared/work");
    folder = root.makeDir("/Users/Shared/Infected");
  }

  testkit::SandboxRoot root;
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  servicestest::ServiceProcess daemon{servicestest::cleanDPath()};
  // The helper is built in a lambda called on the spot, so its retry delay is set before the proxy
  // receives it.
  QMECleanProxy proxy{60, [] {
                        auto helper = foundation::QMEXPCClientHelper::create();
                        helper->setRetryDelay(1);
                        return helper;
                      }()};
  fs::path work, folder;
};

TEST_F(CleanDTest, ACleanCutsTheNamedRangesInACopyThatKeepsTheMode) {
  struct Case {
    const char* name;
    std::string removes;
    bool cleans;
    std::string after;
  };
  const std::string content = "0123456789abcdef";
  // The content has 16 bytes. Offset 10 with length 6 ends at 16, exactly the end, and is
  // accepted; length 7 would end at 17 and is refused. The two accepted ranges are listed last
  // part first, so order in the text does not matter here. The overlapping pair covers bytes 1 to
  // 4 and 3 to 4. Each refused case expects the whole content back, never a partial cut.
  const Case cases[] = {
      {"one range", "<remove offset=\"2\" length=\"3\"/>", true, "0156789abcdef"},
      {"two ranges", "<remove offset=\"10\" length=\"6\"/><remove offset=\"0\" length=\"2\"/>", true, "23456789"},
      {"a range past the end", "<remove offset=\"10\" length=\"7\"/>", false, content},
      {"overlapping ranges", "<remove offset=\"1\" length=\"4\"/><remove offset=\"3\" length=\"2\"/>", false, content},
      {"no number", "<remove offset=\"x\" length=\"1\"/>", false, content},
  };
  for (const Case& c : cases) {
    const fs::path file = work / "sample.bin";
    // Each case starts from fresh content. Mode 0604 differs from the usual 0644, so a copy made
    // with default permissions would be noticed.
    write(file, content, 0604);
    const Dictionary answer = proxy.clean(cleanupRecord(file, c.removes));
    EXPECT_EQ(cleaned(answer), c.cleans) << c.name;
    EXPECT_EQ(contentOf(file), c.after) << c.name;
    EXPECT_EQ(modeOf(file), 0604u) << c.name;
  }
  // No copy is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(work), fs::directory_iterator()), 1);
  // A link named by the clean-up text is not followed.
  const fs::path target = work / "target.bin";
  write(target, content);
  fs::create_symlink(target, work / "link.bin");
  EXPECT_FALSE(cleaned(proxy.clean(cleanupRecord(work / "link.bin", "<remove offset=\"0\" length=\"1\"/>"))));
  // The false answer alone would not show this: the link's target must also be unchanged.
  EXPECT_EQ(contentOf(target), content);
}

TEST_F(CleanDTest, MovesKeepNamesUniqueAndModesAndNeverFollowALink) {
  struct Case {
    const char* name;
    std::vector<std::string> inFolder;  // names there already ("@" first: a link)
    std::string expected;               // the name it gets, "" when the move fails
    bool sourceIsLink = false;
  };
  // The third case needs two steps: "threat.txt" is a file and "threat.txt 2" a link, so the first
  // free name is "threat.txt 3". The number follows the whole name, extension included.
  const Case cases[] = {
      {"a free name", {}, "threat.txt"},
      {"its name taken", {"threat.txt"}, "threat.txt 2"},
      {"a link in the way", {"threat.txt", "@threat.txt 2"}, "threat.txt 3"},
      {"the file is a link", {}, "", true},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const std::string& name : c.inFolder) {
      // The link dangles, because "elsewhere" is never created. A check that follows links would
      // take its name for free, so this case shows that the entry itself counts.
      if (name[0] == '@')
        fs::create_symlink(work / "elsewhere", folder / name.substr(1));
      else
        write(folder / name, "there before");
    }
    const fs::path source = work / "threat.txt";
    // Clears whatever an earlier case left under this name, since creating a link over an existing
    // entry fails. On a link, remove takes the link and not its target.
    fs::remove(source);
    if (c.sourceIsLink) {
      write(work / "real.txt", "the real file");
      fs::create_symlink(work / "real.txt", source);
    } else {
      write(source, "the threat", 0640);
    }
    const Dictionary answer = proxy.move(source.string(), folder.string());
    // A refused move must leave the source link in place; the checks on a destination do not
    // apply, so the case ends here.
    if (c.expected.empty()) {
      EXPECT_TRUE(answer.contains(kCleanDErrorKey)) << c.name;
      EXPECT_TRUE(fs::is_symlink(source)) << c.name;
      continue;
    }
    ASSERT_FALSE(answer.contains(kCleanDErrorKey)) << c.name << ": " << Value(answer).description();
    const fs::path moved = folder / c.expected;
    EXPECT_EQ(answer.find(kCleanDDestinationKey)->stringValue(), moved.string()) << c.name;
    EXPECT_EQ(contentOf(moved), "the threat") << c.name;
    EXPECT_EQ(modeOf(moved), 0640u) << c.name;
    // symlink_status does not follow links, so even a dangling link left at the source would fail
    // this check.
    EXPECT_FALSE(fs::exists(fs::symlink_status(source))) << c.name;
    for (const std::string& name : c.inFolder)
      if (name[0] == '@') {
        // The link in the way must still be a link, neither replaced by the move nor written
        // through.
        EXPECT_TRUE(fs::is_symlink(folder / name.substr(1))) << c.name;
      }
  }
  // A missing move folder is made.
  fs::remove_all(folder);
  write(work / "late.txt", "x");
  EXPECT_FALSE(proxy.move((work / "late.txt").string(), folder.string()).contains(kCleanDErrorKey));
  EXPECT_TRUE(fs::exists(folder / "late.txt"));
}

TEST_F(CleanDTest, ADeleteRemovesARegularFileOnly) {
  write(work / "file.txt", "x");
  write(work / "kept.txt", "kept");
  fs::create_symlink(work / "kept.txt", work / "link.txt");
  fs::create_directories(work / "folder");
  EXPECT_FALSE(proxy.deleteFile((work / "file.txt").string()).contains(kCleanDErrorKey));
  EXPECT_FALSE(fs::exists(work / "file.txt"));
  // Each of the three must give an error: a link, a folder and a name that does not exist. The
  // checks after the loop show that the refusals also changed nothing, including the file behind
  // the link.
  for (const char* name : {"link.txt", "folder", "missing.txt"})
    EXPECT_TRUE(proxy.deleteFile((work / name).string()).contains(kCleanDErrorKey)) << name;
  EXPECT_TRUE(fs::is_symlink(work / "link.txt"));
  EXPECT_EQ(contentOf(work / "kept.txt"), "kept");
  EXPECT_TRUE(fs::is_directory(work / "folder"));
}

// Tries each action on a file outside the sandbox, then looks at the file itself, since an error
// answer does not prove that nothing happened.
TEST_F(CleanDTest, APathOutsideTheSandboxIsRefused) {
  testkit::TempDir outside;
  write(outside.path() / "file.txt", "x");
  EXPECT_TRUE(proxy.deleteFile((outside.path() / "file.txt").string()).contains(kCleanDErrorKey));
  EXPECT_TRUE(proxy.move((outside.path() / "file.txt").string(), folder.string()).contains(kCleanDErrorKey));
  write(work / "in.txt", "x");
  // Here the source is inside and only the destination folder is outside, so a move has to check
  // both of its paths.
  EXPECT_TRUE(proxy.move((work / "in.txt").string(), outside.path().string()).contains(kCleanDErrorKey));
  EXPECT_TRUE(fs::exists(outside.path() / "file.txt"));
  EXPECT_FALSE(cleaned(proxy.clean(cleanupRecord(outside.path() / "file.txt", "<remove offset=\"0\" length=\"1\"/>"))));
  EXPECT_EQ(contentOf(outside.path() / "file.txt"), "x");
}

// With the owner named, the daemon has the owner's rights only: what the
// owner may not change stays, whoever the daemon is.
TEST_F(CleanDTest, MovesAndDeletesNamingTheOwnerHaveTheOwnersRightsOnly) {
  const bool privileged = ::geteuid() == 0;
  // Run as root, the test names another user as the owner; otherwise it can only name the user it
  // runs as, because taking on another identity needs privilege.
  const CleanDOwner owner = privileged ? CleanDOwner{kOtherUid, kOtherUid} : CleanDOwner{::getuid(), ::getgid()};
  // A read-only folder of the owner's.
  const fs::path readOnly = work / "read-only";
  fs::create_directories(readOnly);
  // The file is written before the folder becomes read-only; an unprivileged run could not create
  // it afterwards.
  write(readOnly / "threat.txt", "x");
  if (privileged) {
    ASSERT_EQ(::chown(readOnly.c_str(), owner.uid, owner.gid), 0);
  }
  ::chmod(readOnly.c_str(), 0555);
  ::chmod(folder.c_str(), 01733);
  // Renaming or deleting an entry needs write permission on the folder that holds it, which 0555
  // denies even to its owner. The target folder's 01733 lets other users add entries, so the
  // refusal comes from the source side.
  EXPECT_TRUE(proxy.move((readOnly / "threat.txt").string(), folder.string(), owner).contains(kCleanDErrorKey));
  EXPECT_TRUE(proxy.deleteFile((readOnly / "threat.txt").string(), owner).contains(kCleanDErrorKey));
  EXPECT_TRUE(fs::exists(readOnly / "threat.txt"));
  ::chmod(readOnly.c_str(), 0755);

  // The owner's own file in a folder of its own moves into the shared folder, still the owner's.
  const fs::path own = work / "own";
  fs::create_directories(own);
  write(own / "mine.txt", "mine");
  if (privileged) {
    // Both are handed over: the folder so that the owner may take entries out of it, the file so
    // that the ownership check below has an owner to find.
    ASSERT_EQ(::chown(own.c_str(), owner.uid, owner.gid), 0);
    ASSERT_EQ(::chown((own / "mine.txt").c_str(), owner.uid, owner.gid), 0);
  }
  EXPECT_FALSE(proxy.move((own / "mine.txt").string(), folder.string(), owner).contains(kCleanDErrorKey));
  struct stat status {};
  ASSERT_EQ(::lstat((folder / "mine.txt").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, owner.uid);
  // The checks above have already run in both cases; only the part that needs a second user is
  // skipped.
  if (!privileged) GTEST_SKIP() << "another user's file needs root";

  // A file of another user (root's) in the owner's folder cannot be moved
  // out by the owner's move, nor deleted; without an owner the daemon (root) can.
  const fs::path shared = work / "shared";
  fs::create_directories(shared);
  ::chmod(shared.c_str(), 01777);
  // The folder belongs to root and is sticky (01777): anyone may add entries, but only the entry's
  // owner, the folder's owner or root may rename or remove them. Write permission on the folder is
  // therefore not enough for the named owner.
  write(shared / "roots.txt", "root's", 0644);
  EXPECT_TRUE(proxy.move((shared / "roots.txt").string(), folder.string(), owner).contains(kCleanDErrorKey));
  EXPECT_TRUE(proxy.deleteFile((shared / "roots.txt").string(), owner).contains(kCleanDErrorKey));
  EXPECT_TRUE(fs::exists(shared / "roots.txt"));
  // The same file goes once no owner is named: the caller is root, so the daemon keeps its own
  // identity. This shows that the refusals above came from the owner's rights.
  EXPECT_FALSE(proxy.deleteFile((shared / "roots.txt").string()).contains(kCleanDErrorKey));
}

}  // namespace
