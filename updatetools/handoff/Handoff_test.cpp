/*
 * Runs the launcher as its own process inside a sandbox root, on bundles whose deployer plays a
 * script, and calls the helper functions directly with fixed values. The outcome is read from
 * three places: the launcher's exit status and standard error, the status file, and a record the
 * deployer itself writes. Where a test expects a refusal, that record must be missing, which shows
 * that the deployer never ran.
 */
#include "updatetools/handoff/Handoff.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "installer/common/InstallerConstants.h"
#include "installer/deployer/FixtureBundle.h"
#include "platform/core/SystemPath.h"
#include "platform/system/Spawn.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

namespace fs = std::filesystem;
using namespace handoff;

namespace {

// Mirrors the launcher's two 32-bit words, pid first, so order and widths must stay the same.
struct StatusRecord {
  std::int32_t pid = 0;
  std::int32_t word = 0;
};

// Gives nothing for a missing or short file; the launcher empties the file before writing, so a
// poll can meet it at zero bytes.
std::optional<StatusRecord> readStatus() {
  std::ifstream in(platform::systemPath(kStatusFilePlace), std::ios::binary);
  StatusRecord r;
  if (!in.read(reinterpret_cast<char*>(&r), sizeof r)) return std::nullopt;
  return r;
}

// Groups lines by their first word: "arg --install" adds "--install" under "arg". Repeated words
// keep their order, and a line without a space adds an empty value.
std::map<std::string, std::vector<std::string>> readRecord(const fs::path& path) {
  std::map<std::string, std::vector<std::string>> record;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const auto space = line.find(' ');
    record[line.substr(0, space)].push_back(space == std::string::npos ? "" : line.substr(space + 1));
  }
  return record;
}

class HandoffTest : public ::testing::Test {
 protected:
  // A bundle whose deployer is the scripted stand-in.
  fs::path standIn(const std::vector<std::string>& script, const std::string& name = "QuarixSetup.app") {
    deployertest::FixtureOptions options;
    options.stageRunner = QUARIX_STAGERUNNER_STANDIN_PATH;
    options.scriptLines = script;
    return deployertest::makeFixtureBundle(packages_, name, options);
  }
  platform::CommandResult handoff(const std::string& packagePath) {
    return platform::runCommand(QUARIX_HANDOFF_PATH, {packagePath}, std::chrono::seconds(120));
  }
  // -1 is no exit status, so a launcher that did not exit normally fails whatever the test
  // expects.
  int exitCode(const platform::CommandResult& r) { return r.status.exited ? r.status.code : -1; }

  // Declared first because packages_ and record_ are built from it.
  testkit::SandboxRoot root_;
  // Below the root: every folder on the way belongs to its owner and nobody else writes there.
  fs::path packages_ = root_.makeDir("/Library/Caches/com.quarix.qau/packages");
  fs::path record_ = root_.path() / "record.txt";
};

TEST_F(HandoffTest, RecordsTheDeployersOutcome) {
  struct Case {
    std::vector<std::string> script;
    int exit;
    std::int32_t word;
  };
  // Much output must neither stall nor end the deployer.
  for (const Case& c : {Case{{"exit 0"}, 0, 0}, Case{{"exit 3"}, 1, 3}, Case{{"signal 9"}, 1, 137},
                        Case{{"signal 15"}, 1, 143}, Case{{"output 4000000", "exit 0"}, 0, 0}}) {
    SCOPED_TRACE(c.script.front());
    const fs::path bundle = standIn(c.script);
    const auto r = handoff(bundle.string());
    EXPECT_EQ(exitCode(r), c.exit) << r.standardError;
    auto status = readStatus();
    ASSERT_TRUE(status);
    // The status file stays between rounds and neighbouring cases expect different words, so a
    // leftover word cannot pass for a new one.
    EXPECT_EQ(status->word, c.word);
    struct stat st {};
    ASSERT_EQ(::stat(platform::systemPath(kStatusFilePlace).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
}

TEST_F(HandoffTest, TheDeployerRunsAloneWithNothingButTheSystemRoot) {
  const fs::path bundle = standIn({"record " + record_.string(), "exit 0"});
  ASSERT_EQ(exitCode(handoff(bundle.string())), 0);
  auto record = readRecord(record_);
  // A missing record file reads as an empty map; this stops the test before at(0) below would
  // throw.
  ASSERT_EQ(record["end"].size(), 1u);
  EXPECT_EQ(record["arg"], (std::vector<std::string>{(bundle / kQMEStageRunnerPath).string(), "--install"}));
  EXPECT_EQ(record["env"], (std::vector<std::string>{"QUARIX_ROOT=" + root_.path().string()}));
  EXPECT_EQ(record["stdin"], (std::vector<std::string>{"0"}));
  EXPECT_EQ(record["stdout"], (std::vector<std::string>{"/dev/null"}));
  // A session of its own: its session id is its pid.
  std::istringstream ids(record["sid"].at(0));
  std::string sidWord, pidWord;
  pid_t sid = 0, pid = 0;
  // readRecord has cut off the key, so what is left is a number, a word and a number.
  ids >> sid >> pidWord >> pid;
  EXPECT_EQ(sid, pid);
}

TEST_F(HandoffTest, ASecondLauncherLeavesTheRunningOnesRecordAlone) {
  const fs::path bundle = standIn({"pause 3000", "exit 0"});
  platform::SpawnOptions first;
  first.path = QUARIX_HANDOFF_PATH;
  first.arguments = {bundle.string()};
  auto running = platform::ChildProcess::spawn(first);
  ASSERT_TRUE(running);
  // The launcher writes its record only after taking both locks, so once the pid and kRunning are
  // there, the second launcher meets them for as long as the deployer pauses.
  ASSERT_TRUE(testkit::eventually([&] {
    auto s = readStatus();
    return s && s->pid == running->pid() && s->word == kRunning;
  }));
  const auto second = handoff(bundle.string());
  EXPECT_EQ(exitCode(second), EWOULDBLOCK);
  EXPECT_NE(second.standardError.find("flock"), std::string::npos);
  auto status = readStatus();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->pid, running->pid());
  EXPECT_EQ(status->word, kRunning);
  // The reader's record-lock query sees the running launcher too.
  int fd = ::open(platform::systemPath(kStatusFilePlace).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  struct flock query {};
  query.l_type = F_RDLCK;
  query.l_whence = SEEK_SET;
  // F_GETLK sets the type to F_UNLCK when nothing conflicts; the launcher's write lock conflicts
  // with this read query.
  ASSERT_EQ(::fcntl(fd, F_GETLK, &query), 0);
  EXPECT_NE(query.l_type, F_UNLCK);
  ::close(fd);
  auto end = running->wait(std::chrono::seconds(60));
  ASSERT_TRUE(end);
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(readStatus()->word, 0);
}

TEST_F(HandoffTest, RefusesADeployerReachedThroughALinkOrAnUnsignedOne) {
  const fs::path bundle = standIn({"record " + record_.string(), "exit 0"});
  const fs::path link = packages_ / "linked.app";
  fs::create_symlink(bundle, link);
  // lstat on the deployer's path passes through the linked folder, so the deployer is found and
  // then refused for the link on its way.
  EXPECT_EQ(exitCode(handoff(link.string())), 1);
  EXPECT_FALSE(fs::exists(record_));
  EXPECT_EQ(readStatus()->word, kRunning);

  // A folder on the way that others may write to.
  const fs::path open = root_.makeDir("/Library/Caches/open");
  fs::permissions(open, fs::perms(0777));
  // Renaming keeps the bundle as it was, so only the new folder's mode, 0777 without a sticky bit,
  // can cause the refusal.
  fs::rename(bundle, open / "QuarixSetup.app");
  EXPECT_EQ(exitCode(handoff((open / "QuarixSetup.app").string())), 1);
  EXPECT_FALSE(fs::exists(record_));

  // Signed by a root that is not the maker's.
  deployertest::FixtureOptions foreign;
  foreign.stageRunner = QUARIX_STAGERUNNER_STANDIN_PATH;
  foreign.chainDir = QUARIX_FOREIGN_CHAIN_DIR;
  foreign.scriptLines = {"record " + record_.string()};
  const fs::path unsigned_ = deployertest::makeFixtureBundle(packages_, "foreign.app", foreign);
  const auto r = handoff(unsigned_.string());
  EXPECT_EQ(exitCode(r), 1);
  EXPECT_NE(r.standardError.find("StageRunner signature validation failed."), std::string::npos);
  EXPECT_FALSE(fs::exists(record_));
}

TEST_F(HandoffTest, CandidatesLongPathsAndNoDeployer) {
  // Only the third candidate (the package's receipt bundle) holds a deployer.
  const fs::path bundle = standIn({"exit 0"}, "pkg.app");
  const fs::path package = packages_ / "Package.mpkg";
  fs::create_directories(package / "Contents/Resources");
  fs::rename(bundle, package / "Contents/Resources/Installer.app");
  // Package.mpkg has no deployer of its own and no QuarixSetup.app beside it, so the launcher goes
  // on to the third path.
  EXPECT_EQ(exitCode(handoff(package.string())), 0);

  const auto none = handoff((packages_ / "nothing.pkg").string());
  EXPECT_EQ(exitCode(none), 1);
  EXPECT_NE(none.standardError.find("Downgrade to version 8 not permitted."), std::string::npos);
  // The record is written before the search, and giving up does not change it.
  EXPECT_EQ(readStatus()->word, kRunning);

  // The slash and 1023 letters make 1024 bytes, the shortest length refused.
  EXPECT_EQ(exitCode(handoff("/" + std::string(kMaxPackagePath - 1, 'a'))), 34);
  EXPECT_EQ(readStatus()->word, kRunning);
}

TEST(HandoffPieces, StatusWordsNeverReadAsSuccessUnlessTheyAre) {
  EXPECT_EQ(statusWordFor(true, 0), 0);
  // Linux keeps the exit code in the second byte of a wait status and the ending signal in the low
  // seven bits, hence 3 << 8 here but a bare SIGKILL below.
  EXPECT_EQ(statusWordFor(true, 3 << 8), 3);
  EXPECT_EQ(statusWordFor(true, SIGKILL), 128 + SIGKILL);
  EXPECT_EQ(statusWordFor(true, SIGTERM), 128 + SIGTERM);
  EXPECT_EQ(statusWordFor(false, 0), 255);
}

TEST(HandoffPieces, CandidatesInOrder) {
  EXPECT_EQ(candidateBundles("/c/dl/Pkg.app"),
            (std::vector<std::string>{"/c/dl/Pkg.app", "/c/dl/QuarixSetup.app", "/c/dl/Pkg.app/Contents/Resources/Installer.app",
                                      "/c/dl/Quarix Anti-Virus.mpkg/Contents/Resources/Installer.app"}));
  EXPECT_EQ(deployerOf("/b.app"), "/b.app/Contents/MacOS/tools/StageRunner");
}

TEST(HandoffPieces, AServicesControlGroupIsLeftForAScope) {
  EXPECT_TRUE(inServiceControlGroup("0::/system.slice/QuarixRefresh.service\n"));
  EXPECT_FALSE(inServiceControlGroup("0::/system.slice/run-r1.scope\n"));
  EXPECT_FALSE(inServiceControlGroup("0::/user.slice/user-1000.slice/session-2.scope\n"));
  // This path ends in .service but its line is not the unified hierarchy's, so it must not match.
  EXPECT_FALSE(inServiceControlGroup("1:name=systemd:/x.service\n"));
}

}  // namespace
