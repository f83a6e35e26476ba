// The scan log in a sandbox, with the real configuration daemon for its
// settings. Owners other than root are users made for the test (as root;
// those cases are skipped otherwise).
#include "scanagent/ScanAgent/QMEScanLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "configd/policyd/PolicydTestSupport.h"
#include "foundation/scandefinition/ScanItem.h"
#include "platform/codec/UniqueFd.h"
#include "platform/core/SystemPath.h"
#include "platform/system/Spawn.h"
#include "platform/system/Users.h"
#include "testing/logcapture/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;
using scanagent::QMEScanLogger;

constexpr uid_t kUnknownUid = 54321;  // no user has it
const std::string kScansBelow = "/Library/Logs/Quarix Anti-Virus/Scans";

// A user of the machine for one test, with a home (an absolute system path)
// that the test makes below the sandbox when asked.
class TestUser {
 public:
  // The process id keeps test runs side by side from using the same user name, and the tag
  // separates the users within one test.
  explicit TestUser(const std::string& tag) : name_("qxlog" + std::to_string(::getpid()) + tag) {
    home_ = "/home/" + name_;
    // Tries up to 20 times with pauses of 100 ms, so about two seconds of waiting at most. Success
    // is judged by looking the user up, not by the command's exit status.
    for (int attempt = 0; attempt < 20 && !record_; ++attempt) {
      // Another process may hold the user database's lock for a moment.
      platform::runCommand("/usr/sbin/useradd", {"-M", "-d", home_, "-s", "/usr/sbin/nologin", name_});
      record_ = platform::userByName(name_);
      if (!record_) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ~TestUser() {
    // Removes the account alone. The home was made below the sandbox and is not touched here.
    if (record_) platform::runCommand("/usr/sbin/userdel", {name_});
  }
  bool made() const { return record_.has_value(); }
  // Valid only when made() is true, since an empty record is dereferenced otherwise. The tests
  // assert that first.
  uid_t uid() const { return record_->uid; }
  const std::string& home() const { return home_; }
  // The home folder in the sandbox, the user's own or root's.
  fs::path makeHome(bool own) const {
    const fs::path home = platform::systemPath(home_);
    fs::create_directories(home);
    // Without the change of owner the folder stays with root, and the test user cannot write in
    // its own home.
    if (own) {
      EXPECT_EQ(::chown(home.c_str(), record_->uid, record_->gid), 0);
    }
    return home;
  }

 private:
  std::string name_;
  std::string home_;
  std::optional<platform::UserRecord> record_;
};

// A file that cannot be opened reads as an empty string, so the checks on its text fail rather
// than throw.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code error;
  // With the error code given, a folder that does not exist yields an empty set instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(folder, error)) names.insert(entry.path().filename().string());
  return names;
}

// Gives each test a running configuration daemon, settings with known versions, and helpers that
// make a scan and its logger. The values set here are the ones the header test expects to find in
// the log.
class ScanLoggerTest : public policydtest::PolicydTest {
 protected:
  void SetUp() override {
    // Test users reach their homes in the sandbox.
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    // The daemon must run before the client stores values through it.
    startDaemon();
    settings = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(nullptr);
    settings->setObject(Value("1.2.3"), "ProductVersion", Value("test"));
    // The nested shape matters: the logger looks for the engine version, the data version and the
    // list of names inside this one dictionary.
    settings->setObject(Value(platform::Dictionary{{"EngineVersion", Value("9.8")},
                                                   {"DataVersion", Value("2026.1")},
                                                   {"IDEList", Value(platform::Array{Value("a.ide")})}}),
                        "QAVIVersion", Value("test"));
  }
  static bool asRoot() { return ::geteuid() == 0; }

  std::shared_ptr<foundation::ScanObject> scan(const std::string& name, uid_t owner = 0) {
    auto scan = foundation::ScanObject::make();
    scan->setScanName(name);
    scan->setScanOwnerUID(owner);
    // The one item path turns up in the header as its "Path:" line.
    scan->setScanItems({foundation::ScanItem::make("/Users/a")});
    return scan;
  }
  std::unique_ptr<QMEScanLogger> logger(std::shared_ptr<foundation::ScanObject> scan) {
    return std::make_unique<QMEScanLogger>(std::move(scan), settings);
  }
  // Makes the log of a run and closes it; its path.
  std::string run(std::shared_ptr<foundation::ScanObject> scan) {
    auto log = logger(std::move(scan));
    log->createLogFile();
    log->closeLogFile();
    // The path can still be asked for after the close, because closing drops just the descriptor.
    return log->logPath();
  }
  static fs::path systemScans() { return platform::systemPath(kScansBelow); }

  std::shared_ptr<QAVGlobalSettingsClient> settings;
};

// Follows one complete run and then reads the file back, checking the place, the header and the
// layout of the entries.
TEST_F(ScanLoggerTest, TheLogOfARootScanHoldsTheHeaderAndTheEntriesInTheSystemFolder) {
  auto daily = scan("Daily");
  auto log = logger(daily);
  log->setLiveProtection(true);
  log->createLogFile();
  log->logScanHeader();
  log->logScanProgress({"Scan 'Daily' started\n"}, true);
  log->logScanProgress({"first", "second"}, true);
  log->closeLogFile();
  // Written after the close, to show that a late entry is dropped and does not reopen the file.
  log->logScanProgress({"after the close"}, true);

  const fs::path path = log->logPath();
  EXPECT_EQ(daily->scanLogPath(), path.string());
  EXPECT_EQ(path.parent_path(), systemScans() / "Daily");
  EXPECT_EQ(path.extension(), ".log");
  const std::string text = read(path);
  // rfind with position 0 can match only at the start, so a result of 0 means that the log begins
  // with this text.
  EXPECT_EQ(text.rfind("Quarix Anti-Virus\nProduct version     : 1.2.3\nEngine version      : 9.8\n"
                       "Threat data version : 2026.1\n",
                       0),
            0u)
      << text;
  EXPECT_TRUE(logcapture::holds(text, "Using IDE files:\n               a.ide  \n\n\n"));
  EXPECT_TRUE(logcapture::holds(text, "        Path: /Users/a\n"));
  EXPECT_TRUE(logcapture::holds(text, "        Live Protection enabled: Yes\n"));
  EXPECT_TRUE(logcapture::holds(text, " Scan 'Daily' started\n\n"));
  const std::string time = path.stem().string();
  // Further lines of an entry are indented to line up below the first: as many spaces as the time
  // stamp has characters, plus one. The file name carries a stamp of the same form, so its length
  // gives the width.
  EXPECT_TRUE(logcapture::holds(text, " first\n" + std::string(time.size() + 1, ' ') + "second\n"));
  EXPECT_FALSE(logcapture::holds(text, "after the close"));
}

// A limit of 3 counts the new log as well: of three old logs the oldest, a.log, goes, and b.log,
// c.log and the new one remain. A limit of 0 means no limit, so all three old logs stay.
TEST_F(ScanLoggerTest, TheOldestLogsBeyondTheLimitAreDeletedOnlyRegularFilesCounted) {
  struct Case {
    int limit;
    std::set<std::string> kept;
  } const cases[] = {
      {3, {"b.log", "c.log"}},
      {0, {"a.log", "b.log", "c.log"}},
  };
  for (const Case& c : cases) {
    settings->setInteger(c.limit, "LogFileLimit", Value("test"));
    const fs::path folder = systemScans() / ("Limit " + std::to_string(c.limit));
    // Makes the scan's folder and, in it, a folder whose name ends like a log. That folder, the
    // hidden file and the link must neither be deleted nor use up places within the limit.
    fs::create_directories(folder / "sub.log");
    std::ofstream(folder / ".hidden.log") << "old";
    std::ofstream(root.path() / "outside.log") << "old";
    fs::create_symlink(root.path() / "outside.log", folder / "link.log");
    for (const char* name : {"a.log", "b.log", "c.log"}) {
      std::ofstream(folder / name) << "old";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // creation dates apart
    }
    // The scan is named after the prepared folder, such as "Limit 3", so the run logs into that
    // folder.
    const fs::path made = run(scan(folder.filename().string()));
    std::set<std::string> expected = c.kept;
    expected.insert({"sub.log", ".hidden.log", "link.log", made.filename().string()});
    EXPECT_EQ(namesIn(folder), expected) << c.limit;
    // The link survives, and so must the file it points to.
    EXPECT_TRUE(fs::exists(root.path() / "outside.log"));
  }
}

TEST_F(ScanLoggerTest, AScanOfQuarantinedItemsHasNoLog) {
  auto quarantined = scan("Quarantine");
  quarantined->setScanGroupType(foundation::kScanObjectGroupTypeQuarantineItem);
  // A path stored beforehand shows that making the log leaves the scan untouched, not merely that
  // no path is set.
  quarantined->setScanLogPath("as stored");
  auto log = logger(quarantined);
  log->createLogFile();
  log->logScanHeader();
  EXPECT_EQ(quarantined->scanLogPath(), "as stored");
  // Even the common parent folder is missing, so nothing was made on the way.
  EXPECT_FALSE(fs::exists(systemScans()));
}

TEST_F(ScanLoggerTest, HostileNamesStayInsideTheLogFolder) {
  for (const char* name : {"../../x", "a/b", ".."}) run(scan(name));
  // Slashes become colons, so "../../x" turns into the single name "..:..:x". A bare ".." has no
  // slash to replace and gets a leading underscore instead.
  EXPECT_EQ(namesIn(systemScans()), (std::set<std::string>{"..:..:x", "a:b", "_.."}));
  for (const char* folder : {"..:..:x", "a:b", "_.."}) EXPECT_EQ(namesIn(systemScans() / folder).size(), 1u);
  EXPECT_EQ(namesIn(systemScans().parent_path()), std::set<std::string>{"Scans"});
  // Taken literally, "../../x" would lead from the scans folder to this very place, two levels up.
  EXPECT_FALSE(fs::exists(systemScans().parent_path().parent_path() / "x"));
}

// Root, a uid without a user and a user who cannot write in the home all fall back to the system
// folder, with files owned by root. The user with a home of their own gets file and folder there,
// under their own uid.
TEST_F(ScanLoggerTest, OwnersWithoutAUsableHomeLogToTheSystemFolderOthersToTheirHome) {
  if (!asRoot()) GTEST_SKIP() << "test users need root";
  TestUser owner("own"), locked("locked");
  ASSERT_TRUE(owner.made() && locked.made());
  owner.makeHome(true);
  locked.makeHome(false);  // root's, not writable by its user
  struct Case {
    uid_t uid;
    fs::path folder;
    uid_t fileOwner;
  } const cases[] = {
      {0, systemScans(), 0},
      {kUnknownUid, systemScans(), 0},
      {locked.uid(), systemScans(), 0},
      {owner.uid(), platform::systemPath(owner.home() + kScansBelow), owner.uid()},
  };
  for (const Case& c : cases) {
    const std::string name = "Owner " + std::to_string(c.uid);
    const fs::path path = run(scan(name, c.uid));
    EXPECT_EQ(path.parent_path(), c.folder / name);
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0) << path;
    EXPECT_EQ(status.st_uid, c.fileOwner) << path;
    // The folder is checked as well as the file, since both must have been made with the same
    // rights.
    ASSERT_EQ(::stat(path.parent_path().c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, c.fileOwner) << path.parent_path();
  }
}

// Puts a link where the scan's folder should be, once in the system folder and once in a user's
// home, and checks that the run neither deletes nor creates anything behind it.
TEST_F(ScanLoggerTest, AScanFolderSwappedForALinkTouchesNothingItPointsTo) {
  if (!asRoot()) GTEST_SKIP() << "test users need root";
  TestUser owner("link");
  ASSERT_TRUE(owner.made());
  owner.makeHome(true);
  // With a limit of 1 no old log may stay beside the new one, so precious.log would be deleted if
  // the link were followed.
  settings->setInteger(1, "LogFileLimit", Value("test"));
  const fs::path elsewhere = root.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "precious.log") << "keep";
  struct Case {
    uid_t uid;
    fs::path logFolder;
  } const cases[] = {
      {0, systemScans()},
      {owner.uid(), platform::systemPath(owner.home() + kScansBelow)},
  };
  for (const Case& c : cases) {
    fs::create_directories(c.logFolder);
    fs::create_directory_symlink(elsewhere, c.logFolder / "Swapped");
    auto swapped = scan("Swapped", c.uid);
    run(swapped);
    EXPECT_EQ(namesIn(elsewhere), std::set<std::string>{"precious.log"}) << c.logFolder;
    // The run has no log, but the path it built is kept.
    EXPECT_EQ(fs::path(*swapped->scanLogPath()).parent_path(), c.logFolder / "Swapped");
  }
}

// One thread makes logs as the owner while this one keeps opening a file that root alone may read.
// If the change of identity applied to the whole process, some of these opens would be refused.
TEST_F(ScanLoggerTest, AnotherThreadKeepsRootsRightsWhileALogIsMadeAsTheOwner) {
  if (!asRoot()) GTEST_SKIP() << "test users need root";
  TestUser owner("rights");
  ASSERT_TRUE(owner.made());
  owner.makeHome(true);
  const fs::path secret = root.path() / "secret";
  std::ofstream(secret) << "root only";
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);

  std::atomic<bool> done{false};
  std::thread making([&] {
    // Twenty runs give the reading loop many chances to meet a moment in which the other thread
    // has switched.
    for (int i = 0; i < 20; ++i) run(scan("Busy", owner.uid()));
    done = true;
  });
  int reads = 0, refused = 0;
  while (!done) {
    ++reads;
    // The temporary closes the descriptor at once, so the loop does not use up descriptors.
    if (!platform::UniqueFd(::open(secret.c_str(), O_RDONLY | O_CLOEXEC))) ++refused;
  }
  making.join();
  // Without a single read, the zero refusals below would prove nothing.
  EXPECT_GT(reads, 0);
  EXPECT_EQ(refused, 0);
  // Shows that the logs really went to the owner's home, so the other thread did switch identity.
  EXPECT_FALSE(namesIn(platform::systemPath(owner.home() + kScansBelow) + "/Busy").empty());
}

}  // namespace
