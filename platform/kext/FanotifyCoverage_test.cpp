// What the fanotify backend covers and how long it holds: the mounts it
// chooses, file systems mounted after the start, the limit of held opens,
// the time-out, and versions of files found clean. The held cases as root
// in a mount namespace of the test's own, skipped elsewhere.
#include <sys/mount.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/kext/FanotifyMarks.h"
#include "platform/kext/FanotifyTestSupport.h"
#include "testing/testkit/Eventually.h"

using namespace platform;
using namespace platform::kext;
using namespace platform::kext::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

probe::Mount mountOf(const char* id, const char* device, const char* point, const char* type) {
  return probe::Mount{id, device, point, "none", type};
}

TEST(FanotifyMarkTargetsTest, EachScopeCoversItsHoldingMountAndEveryMountBelow) {
  const std::vector<probe::Mount> table = {
      mountOf("1", "8:1", "/", "ext4"),         mountOf("2", "0:5", "/proc", "proc"),
      mountOf("3", "0:30", "/tmp", "tmpfs"),    mountOf("4", "8:2", "/home", "ext4"),
      mountOf("5", "0:40", "/home/net", "nfs4"), mountOf("6", "0:31", "/tmp", "tmpfs"),  // hides 3
      mountOf("7", "0:32", "/tmp/a b", "tmpfs"), mountOf("8", "0:6", "/sys", "sysfs"),
  };
  const std::set<std::string> pseudo = pseudoFileSystemTypes();
  struct Case {
    const char* name;
    FanotifyMarks marks;
    std::vector<std::string> expected;  // "id path f|m"
  };
  const std::vector<Case> cases = {
      {"everything but pseudo and network", {{}, {"/"}, pseudo, true}, {"1 / f", "4 /home f", "6 /tmp f", "7 /tmp/a b f"}},
      {"network named", {{}, {"/home"}, pseudo, false}, {"4 /home f", "5 /home/net f"}},
      {"a folder inside a mount", {{"/home/user"}, {}, pseudo, false}, {"4 /home/user m"}},
      {"mounts and file systems", {{"/tmp"}, {"/tmp/a b"}, pseudo, false}, {"6 /tmp m", "7 /tmp/a b f"}},
      {"a skipped type", {{}, {"/tmp"}, {"tmpfs"}, false}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    for (const auto& target : markTargets(c.marks, table))
      got.push_back(target.mountId + " " + target.path.string() + (target.fileSystem ? " f" : " m"));
    EXPECT_EQ(got, c.expected);
  }
}

class FanotifyCoverageTest : public FanotifyPortTest {
 protected:
  FanotifyMarks marks() override {
    FanotifyMarks marks;
    (byFileSystem ? marks.fileSystems : marks.mounts) = {dir};
    return marks;
  }
  FanotifyLimits limits() override { return held; }
  void TearDown() override {
    channel.reset();
    control.reset();
    for (auto it = mounted.rbegin(); it != mounted.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    mounted.clear();
    FanotifyPortTest::TearDown();
  }

  // Set up again with other marks or limits.
  void restart() {
    TearDown();
    SetUp();
  }
  bool mountAt(const fs::path& point, const char* type) {
    fs::create_directories(point);
    if (::mount("quarix-test", point.c_str(), type, MS_NOSUID | MS_NODEV, nullptr) != 0) return false;
    mounted.push_back(point);
    return true;
  }
  bool byFileSystem = false;
  FanotifyLimits held;
  std::vector<fs::path> mounted;
};

// The tmpfs hides nothing of the temporary folder, a build tree below it
// included.
TEST(PrivateTmpfsTest, TheTmpfsIsAFolderOfItsOwn) {
  if (!gTmpfs.entered) GTEST_SKIP() << "no private tmpfs: " << gTmpfs.refusal;
  EXPECT_NE(gTmpfs.mountPoint, fs::path("/tmp"));
  EXPECT_TRUE(fs::exists(KEXT_FANOTIFY_PEER));
  EXPECT_EQ(fs::temp_directory_path(), gTmpfs.mountPoint);
}

// A file system mounted after the start is protected (as the mount table
// changes), a pseudo one is not marked.
TEST_F(FanotifyCoverageTest, AFileSystemMountedLaterIsProtectedAPseudoOneIsNot) {
  for (const bool fileSystem : {false, true}) {
    SCOPED_TRACE(fileSystem ? "file-system marks" : "mount marks");
    byFileSystem = fileSystem;
    restart();
    if (!control) return;
    Server refuse(*channel, [](const scaninfo_s&) { return false; });
    const auto later = dir / "later";
    ASSERT_TRUE(mountAt(later, "tmpfs")) << std::strerror(errno);
    std::ofstream(later / "note") << "note";
    std::string outcome;
    for (auto deadline = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < deadline;) {
      outcome = peer.run("open " + (later / "note").string()).value_or("no answer");
      if (outcome != "opened") break;
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(outcome, "open-error EPERM");

    const auto offered = refuse.offers().size();
    ASSERT_TRUE(mountAt(dir / "proc", "proc")) << std::strerror(errno);
    std::this_thread::sleep_for(200ms);  // the mount table is read again meanwhile
    EXPECT_EQ(peer.run("open " + (dir / "proc/self/comm").string()), "opened");
    EXPECT_EQ(refuse.offers().size(), offered);
  }
}

// With as many opens held as it may, the group reads no more: the rest wait
// in the kernel, none passes unjudged, and each is offered once.
TEST_F(FanotifyCoverageTest, OpensBeyondTheHeldLimitWaitAndAreAllAnsweredOnce) {
  held.held = 2;
  restart();
  if (!control) return;
  // Made first: at the limit, this process's own opens wait as well.
  std::vector<fs::path> files;
  for (int i = 0; i < 4; ++i) files.push_back(file("f" + std::to_string(i)));
  std::vector<std::unique_ptr<Peer>> openers;
  for (int i = 0; i < 4; ++i) {
    openers.push_back(std::make_unique<Peer>());
    ASSERT_TRUE(openers.back()->ready());
  }
  for (int i = 0; i < 4; ++i) openers[i]->send("open " + files[i].string());
  ASSERT_TRUE(readRequest(*channel));  // one held by the channel, one waiting
  for (auto& opener : openers) EXPECT_EQ(opener->nextLine(300ms), std::nullopt);
  ASSERT_EQ(channel->deny(), 0);
  Server refuse(*channel, [](const scaninfo_s&) { return false; });
  int refused = 0;
  for (auto& opener : openers) refused += opener->answer() == "open-error EPERM";
  EXPECT_EQ(refused, 4);
  EXPECT_EQ(refuse.offers().size(), 3u);
}

// An open nobody judges within the time-out passes, with a log line; the
// channel's late answer changes nothing, and later opens are held again.
TEST_F(FanotifyCoverageTest, AnOpenHeldPastTheTimeOutIsAllowed) {
  held.scanTimeout = 300ms;
  restart();
  if (!control) return;
  const auto slow = file("slow");
  peer.send("open " + slow.string());
  ASSERT_TRUE(readRequest(*channel));
  EXPECT_EQ(peer.answer(), "opened");
  ASSERT_TRUE(testkit::eventually([&] { return !logLines().empty(); }));
  ASSERT_THAT(logLines(), ::testing::ElementsAre(::testing::HasSubstr("'" + slow.string() + "'")));
  EXPECT_EQ(channel->deny(), 0);

  Server refuse(*channel, [](const scaninfo_s&) { return false; });
  EXPECT_EQ(peer.run("open " + file("next").string()), "open-error EPERM");
}

// A version found clean passes without an offer (the kernel lets it pass,
// by an ignore mark) until it is modified or the clean files are purged; a
// rename keeps its content and so the mark. An execution is still offered,
// and a file system mounted anew starts without marks.
TEST_F(FanotifyCoverageTest, AVersionFoundCleanPassesUntilItChanges) {
  Mutex mutex;
  bool clean = true;
  std::vector<std::string> offered;
  std::thread server([&] {
    while (auto request = readRequest(*channel)) {
      {
        MutexLock lock(mutex);
        offered.push_back(std::string(recordPath(recordOf(*request))));
        if (clean) channel->fileIsClean();
      }
      channel->allow();
    }
  });
  const auto offers = [&] {
    MutexLock lock(mutex);
    return offered.size();
  };
  auto path = file("letter");
  struct Step {
    const char* name;
    std::function<void()> before;
    std::size_t offersAfter;  // after two opens
  };
  const std::vector<Step> steps = {
      {"first open", [] {}, 1},
      {"modified", [&] { std::ofstream(path, std::ios::app) << "more"; }, 2},
      {"renamed", [&] {
         const auto renamed = dir / "renamed";
         fs::rename(path, renamed);
         path = renamed;
       }, 2},
      {"purged", [&] { port->purgeCleanFiles(); }, 3},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    std::this_thread::sleep_for(20ms);  // past the clock tick of the change
    EXPECT_EQ(peer.run("open " + path.string()), "opened");
    EXPECT_EQ(peer.run("open " + path.string()), "opened");
    EXPECT_EQ(offers(), step.offersAfter);
  }
  // The execution found clean covers the program's open, not its next execution.
  const auto echo = program();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(peer.run("exec " + echo.string() + " executed"), "executed");  // it becomes the program
  Peer second;
  ASSERT_TRUE(second.ready());
  EXPECT_EQ(second.run("exec " + echo.string() + " executed"), "executed");
  EXPECT_EQ(offers(), 3u + 2u);

  const auto volume = dir / "volume";
  Peer opener;
  ASSERT_TRUE(opener.ready());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "mounted" : "mounted again");
    ASSERT_TRUE(mountAt(volume, "tmpfs")) << std::strerror(errno);
    std::ofstream(volume / "note") << "note";
    std::this_thread::sleep_for(20ms);
    const auto before = offers();
    // Once the mount table was read again, the first open is offered.
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         offers() == before && std::chrono::steady_clock::now() < deadline;)
      EXPECT_EQ(opener.run("open " + (volume / "note").string()), "opened");
    EXPECT_EQ(offers(), before + 1);
    EXPECT_EQ(opener.run("open " + (volume / "note").string()), "opened");
    EXPECT_EQ(offers(), before + 1);
    // The answered open's descriptor is closed just after its answer.
    ASSERT_TRUE(testkit::eventually([&] { return ::umount2(volume.c_str(), 0) == 0; })) << std::strerror(errno);
    mounted.pop_back();
  }
  channel->tickle();
  server.join();
}

}  // namespace
