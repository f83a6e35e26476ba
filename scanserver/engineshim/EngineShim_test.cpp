/*
 * Runs the shim against real files, pipes and signals, and checks results together with errno and
 * the file position left behind. Most file tests work in a temporary directory, and the restore of
 * a read-only file runs in a forked child under another user. The mount lookup is tested on a
 * literal mount table and then on the live /proc. PerformPythonCleanup is defined and exported
 * here, so the shim's lookup by name finds it in the test program.
 */
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <fstream>
#include <thread>

#include "platform/engine/Qavi.h"
#include "scanserver/engineshim/FileSystemType.h"
#include "testing/testkit/SandboxRoot.h"

// The script helper as the shim finds it in a program: here, in the test itself.
extern "C" __attribute__((visibility("default"))) int PerformPythonCleanup(void*, void*, void*,
                                                                           uint64_t value, void*, void*) {
  // A value of 5 gives 0x10005, which the shim must cut to 5.
  return static_cast<int>(0x10000 + value);  // only the low 16 bits count
}

namespace {

// GoogleTest builds a new fixture for each test, so no test sees the files of another.
class EngineShimTest : public ::testing::Test {
 protected:
  testkit::TempDir dir{"engine-shim"};
  // Creates the file or replaces its content, and returns the full path; the default content is
  // ten bytes long.
  std::string make(const std::string& name, const std::string& content = "0123456789") {
    const std::string path = (dir.path() / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
};

// Each case sets a start position, seeks, and checks both the answer and the position afterwards,
// since a refused seek must not move the file.
TEST_F(EngineShimTest, BoundedSeekAndTellStayWithinSignedThirtyTwoBits) {
  const std::string path = make("sparse");
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Extending by `ftruncate` gives the length without writing 3 GiB of data.
  ASSERT_EQ(::ftruncate(fd, (off_t(3) << 30)), 0);  // 3 GiB, sparse
  struct Case {
    off_t start;
    int32_t offset;
    int whence;
    int32_t result;
    off_t after;
  };
  // 3221225472 bytes. Seeking INT32_MIN from here lands on 1073741824, which fits 32 bits, while
  // one byte past the end does not.
  const off_t end = off_t(3) << 30;
  const Case cases[] = {
      {0, 10, SEEK_SET, 10, 10},
      {10, 5, SEEK_CUR, 15, 15},
      {10, -11, SEEK_CUR, -1, 10},
      {0, -1, SEEK_SET, -1, 0},
      {100, INT32_MAX, SEEK_CUR, -1, 100},
      // Past 2 GiB from the end: refused, and the position is where it was.
      {100, 1, SEEK_END, -1, 100},
      {100, INT32_MIN, SEEK_END, static_cast<int32_t>(end + INT32_MIN), end + INT32_MIN},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(::lseek(fd, c.start, SEEK_SET), c.start);
    // Cleared so that EINVAL from an earlier case cannot satisfy the check.
    errno = 0;
    EXPECT_EQ(VENG_lseek(fd, c.offset, c.whence), c.result) << c.offset << " from " << c.whence;
    if (c.result == -1) {
      EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), c.after);
  }
  EXPECT_EQ(VENGi_lseek(fd, -1, SEEK_END), end - 1) << "the wide seek widens with the sign";

  // 2684354560 lies above INT32_MAX, so the narrow tell must refuse what the wide one reports.
  ASSERT_EQ(::lseek(fd, (off_t(5) << 29), SEEK_SET), off_t(5) << 29);  // 2.5 GiB
  errno = 0;
  EXPECT_EQ(VENG_tell(fd), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(VENGi_tell(fd), off_t(5) << 29);
  // 3221225472 cut to 32 bits is -1073741824.
  EXPECT_EQ(VENGi_filelength(fd), static_cast<int32_t>(end)) << "the length as 32 bits";
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), off_t(5) << 29) << "the length leaves the position";
  ::close(fd);
}

// Written by the signal handler and read by other threads, hence atomic.
std::atomic<int> interruptions{0};
void countInterruption(int) { interruptions.fetch_add(1); }

// The pipe stays empty, so the read blocks until a signal breaks it off. The first part never
// sends data and expects the retries to run out; the second sends data after a few interruptions
// and expects the read to succeed.
TEST_F(EngineShimTest, ReadsAreRetriedWhenInterruptedUpToTenAttempts) {
  struct sigaction action {};
  action.sa_handler = countInterruption;  // no SA_RESTART: a blocked read fails with EINTR
  struct sigaction previous {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  char buffer[8];
  errno = 0;
  EXPECT_EQ(VENG_read(pipeEnds[0], buffer, -1), -1);
  EXPECT_EQ(errno, EINVAL);

  // Signals keep coming and no data ever does: the tenth interruption ends it.
  interruptions = 0;
  // Taken before the threads start: inside the lambda the same call would name the signalling
  // thread, and the blocked read would never be interrupted.
  const pthread_t reader = ::pthread_self();
  std::atomic<bool> done{false};
  std::thread signaller([&] {
    while (!done) {
      ::pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  errno = 0;
  const int n = VENG_read(pipeEnds[0], buffer, sizeof buffer);
  // Saved at once, because stopping and joining the thread may change errno.
  const int error = errno;
  done = true;
  signaller.join();
  EXPECT_EQ(n, -1);
  EXPECT_EQ(error, EINTR);
  // At least ten, not exactly ten: a signal may also arrive just before or after the read.
  EXPECT_GE(interruptions.load(), 10) << "a single interruption must not end the read";

  // Interrupted, then data: the read answers the data.
  interruptions = 0;
  done = false;
  std::thread writer([&] {
    // Three interruptions stay well below the ten attempts, so the read is still waiting when the
    // data comes.
    while (interruptions.load() < 3) {
      ::pthread_kill(reader, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(::write(pipeEnds[1], "data", 4), 4);
  });
  EXPECT_EQ(VENG_read(pipeEnds[0], buffer, sizeof buffer), 4);
  writer.join();
  ::close(pipeEnds[0]);
  ::close(pipeEnds[1]);
  ::sigaction(SIGUSR1, &previous, nullptr);
}

TEST_F(EngineShimTest, TextHelpers) {
  // Filled with other characters so that a missing terminator would show in the comparison.
  char out[8] = "xxxxxxx";
  EXPECT_STREQ(copyTstringMaxBytes(out, "abcdef", 0), "");
  EXPECT_STREQ(copyTstringMaxBytes(out, "abcdef", 3), "abc");
  EXPECT_STREQ(copyTstringMaxBytes(out, "ab", 6), "ab");
  EXPECT_STREQ(copyTstringMaxBytes(out, nullptr, 6), "");
  // A negative limit must leave this content alone.
  std::strcpy(out, "keep");
  EXPECT_STREQ(copyTstringMaxBytes(out, "abc", -1), "keep");
  EXPECT_EQ(copyTstringMaxBytes(nullptr, "abc", 3), nullptr);

  struct Compare {
    const char* a;
    const char* b;
    int sign;
  };
  // The last pair lies outside ASCII and is not folded: 0xC4 against 0xE4 is 196 - 228, a negative
  // result.
  const Compare compares[] = {{"Quarix", "qUARIX", 0}, {"ab", "abc", -1}, {"abc", "ab", 1},
                              {"b", "A", 1},           {"", "", 0},       {"\xC4", "\xE4", -1}};
  for (const Compare& c : compares) {
    const int r = VENG_stricmp(c.a, c.b);
    // Reduces the answer to its sign, as the size varies: "ab" against "abc" gives 0 - 67.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " / " << c.b;
  }
  EXPECT_EQ(VENG_stricmp(nullptr, "a"), 1);
  EXPECT_EQ(VENG_stricmp("a", nullptr), 1);

  // An array and not a literal, because the text is changed in place.
  char lower[] = "MiXeD \xC4-Case";
  EXPECT_STREQ(VENG_strlwr(lower), "mixed \xC4-case");
  EXPECT_EQ(VENG_strlwr(nullptr), nullptr);
  EXPECT_EQ(QUARIX_toupper(0xE4), 0xE4);
  EXPECT_EQ(QUARIX_tolower('Z'), 'z');
  EXPECT_EQ(VENG_strnlen("abcdef", 3), 3u);
  EXPECT_EQ(VENG_strnlen("ab", 9), 2u);
  EXPECT_EQ(VENG_strnlen("abc", 0), 0u);
  EXPECT_EQ(VENG_strnlen(nullptr, 4), 0u);

  // 65541 bytes, of which 65541 % 65536 = 5 remain.
  std::string longText(65536 + 5, 'q');
  char* copy = TCHAR_makeTCHAR(longText.c_str());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::strlen(copy), 5u) << "the engine's length is a 16-bit count";
  std::free(copy);
  EXPECT_EQ(TCHAR_makeTCHAR(nullptr), nullptr);

  EXPECT_EQ(VENG_MachineCaps(), 3);
  EXPECT_EQ(IsMajorVersionMatch() + IsMinorVersionMatch() + IsProcessorArcMatch() + IsLanguageMatch(), 4);
}

TEST_F(EngineShimTest, DisinfectionPreparationForWritableMissingAndAbsentArguments) {
  const std::string path = make("writable");
  // Starts as its own address, so a null afterwards proves that the call wrote it.
  void* state = &state;
  EXPECT_EQ(VENG_PreDisinfect(path.c_str(), nullptr), 10);
  EXPECT_EQ(VENG_PreDisinfect(nullptr, &state), 13);
  EXPECT_EQ(state, nullptr);
  state = &state;
  EXPECT_EQ(VENG_PreDisinfect(path.c_str(), &state), 0);
  EXPECT_EQ(state, nullptr) << "a file we may write needs no state";
  EXPECT_EQ(VENG_PostDisinfect(path.c_str(), nullptr), 0);
  EXPECT_EQ(VENG_PostDisinfect(nullptr, nullptr), 13);
  state = &state;
  // `stat` fails on the missing file, so there is no mode to change and no state to hand out.
  EXPECT_EQ(VENG_PreDisinfect((dir.path() / "missing").c_str(), &state), 22);
  EXPECT_EQ(state, nullptr);
}

// Mode 0444 lets nobody write, but the owner may change it. The child becomes that owner, prepares
// the file, checks that it can write and undoes the change; the parent then checks the mode.
TEST_F(EngineShimTest, DisinfectionPreparationMakesAReadOnlyFileWritableAndRestoresIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const std::string path = make("readonly");
  const uid_t nobody = 65534;
  ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  // The other user must be able to pass through the directory to reach the file.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // The change of user cannot be taken back, so it happens in a child and the remaining tests keep
  // their rights.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first: after `setuid` the process is no longer root and could not change it.
    // The exit codes 90 to 93 tell the parent which step failed.
    if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(90);
    void* state = nullptr;
    if (VENG_PreDisinfect(path.c_str(), &state) != 0 || !state) ::_exit(91);
    if (::access(path.c_str(), W_OK) != 0) ::_exit(92);
    if (VENG_PostDisinfect(path.c_str(), state) != 0) ::_exit(93);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0444u) << "the mode is put back";
}

TEST_F(EngineShimTest, ResourceForksAreTheAppleDoubleCompanions) {
  const std::string plain = make("plain");
  const std::string mac = make("mac");
  // Only "mac" gets a companion, so "plain" must be reported as having no fork.
  make("._mac", "fork");
  EXPECT_EQ(MACV_isMacFile(plain.c_str()), 0);
  EXPECT_EQ(MACV_isMacFile(mac.c_str()), 1);
  EXPECT_EQ(MACV_openRF(plain.c_str(), O_RDONLY), -1);
  const int fd = MACV_openRF(mac.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[8] = {};
  // Four bytes are the companion's content; the file itself holds ten.
  EXPECT_EQ(::read(fd, buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "fork");
  ::close(fd);
  EXPECT_EQ(MACV_isMacFile(nullptr), 0);
  EXPECT_EQ(MACV_openRF(nullptr, O_RDONLY), -1);
  // With the directory in front the path exceeds 1022 bytes, so no companion name can be built.
  const std::string tooLong = dir.path().string() + "/" + std::string(1030, 'x');
  EXPECT_EQ(MACV_isMacFile(tooLong.c_str()), 0);
  EXPECT_EQ(MACV_openRF(tooLong.c_str(), O_RDONLY), -1);
}

TEST(FileSystemType, NtfsIsAMountOfTypeNtfsOrNtfs3) {
  const char* mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "40 22 8:17 / /mnt/win rw,relatime shared:9 - ntfs3 /dev/sdb1 rw,uid=0\n"
      "41 22 8:33 / /mnt/old rw - ntfs /dev/sdc1 rw\n"
      "garbage line\n";
  EXPECT_EQ(engineshim::mountTypeOfDevice(mountinfo, makedev(8, 1)), "ext4");
  EXPECT_EQ(engineshim::mountTypeOfDevice(mountinfo, makedev(8, 17)), "ntfs3");
  EXPECT_EQ(engineshim::mountTypeOfDevice(mountinfo, makedev(8, 33)), "ntfs");
  // No line has this device, so the search passes over the malformed last line as well and must
  // not stop on it.
  EXPECT_EQ(engineshim::mountTypeOfDevice(mountinfo, makedev(9, 9)), std::nullopt);
  for (const char* type : {"ntfs", "ntfs3"}) EXPECT_TRUE(engineshim::isNtfsType(type)) << type;
  // Only the two exact names count; a longer name with the same beginning does not.
  for (const char* type : {"ext4", "fuseblk", "ntfs-3g", "vfat", ""})
    EXPECT_FALSE(engineshim::isNtfsType(type)) << type;

  EXPECT_EQ(engineshim::fileSystemTypeOf("/proc/self/status"), "proc");
  // `stat` fails on the entry, and the search climbs to /proc.
  EXPECT_EQ(engineshim::fileSystemTypeOf("/proc/no-such-entry"), "proc") << "the nearest existing parent";
  EXPECT_EQ(isExtendedAttributeDangerousFileSystem("/proc/self/status"), 0);
}

TEST(EngineShim, ScriptCleanUpForwardsToTheHelperWithItsSixArguments) {
  // Serves only as a non-null address; the helper does not look at it.
  int a = 0;
  EXPECT_EQ(PythonCleanup(&a, &a, &a, 5, &a, &a), 5) << "the helper's answer as a 16-bit value";
  // The first and the last pointer are tried as null; the shim refuses before it calls the helper.
  EXPECT_EQ(PythonCleanup(nullptr, &a, &a, 5, &a, &a), 13);
  EXPECT_EQ(PythonCleanup(&a, &a, &a, 5, &a, nullptr), 13);
}

}  // namespace
