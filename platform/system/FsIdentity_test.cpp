// A thread's own file-system identity: what it makes and may open as another
// user, while the other threads keep root's rights. Needs root; skipped
// otherwise.
#include "platform/system/FsIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/codec/UniqueFd.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

namespace fs = std::filesystem;

// An id no user has: the identity needs no entry in the user database.
constexpr uid_t kUid = 54321;
constexpr gid_t kGid = 54322;

class FsIdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "switching identities needs root";
    fs::permissions(dir.path(), fs::perms::all);  // 0777: the other user may make files here
    std::ofstream(secret) << "root only";
    fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
    fs::create_directory(rootFolder);
    fs::permissions(rootFolder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  }
  static bool canRead(const fs::path& path) {
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)).get() >= 0;
  }

  testkit::TempDir dir;
  fs::path secret = dir.path() / "secret";
  fs::path rootFolder = dir.path() / "root-folder";
};

TEST_F(FsIdentityTest, TheThreadMakesAndOpensAsTheUserAndComesBackAtTheEnd) {
  const fs::path made = dir.path() / "made";
  {
    platform::ScopedFsIdentity identity(kUid, kGid);
    ASSERT_TRUE(identity.active());
    std::ofstream(made) << "x";
    EXPECT_FALSE(canRead(secret));
    EXPECT_FALSE(platform::mayWrite(rootFolder.string()));
    EXPECT_TRUE(platform::mayWrite(dir.path().string()));
    // The real user stays root: a check of the real user would say yes.
    EXPECT_EQ(::access(rootFolder.c_str(), W_OK), 0);
  }
  struct stat status {};
  ASSERT_EQ(::stat(made.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, kUid);
  EXPECT_EQ(status.st_gid, kGid);
  EXPECT_TRUE(canRead(secret));
  EXPECT_TRUE(platform::mayWrite(rootFolder.string()));
}

TEST_F(FsIdentityTest, OtherThreadsKeepTheirRightsMeanwhile) {
  std::atomic<bool> ready{false};
  std::atomic<bool> switched{false};
  std::atomic<bool> done{false};
  std::thread user([&] {
    platform::ScopedFsIdentity identity(kUid, kGid);
    switched = identity.active();
    ready = true;
    while (!done) std::this_thread::yield();
  });
  while (!ready) std::this_thread::yield();
  EXPECT_TRUE(switched);
  EXPECT_TRUE(canRead(secret));
  EXPECT_TRUE(platform::mayWrite(rootFolder.string()));
  done = true;
  user.join();
}

}  // namespace
