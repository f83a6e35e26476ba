// Distribute through the flat interface over a repository synchronised
// from the HTTP stand-in: what is decoded, kept and deleted, the
// per-distribution files, failures and hostile trees.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "testing/testkit/SandboxRoot.h"
#include "updatelib/QU/Distribute.h"
#include "updatelib/QU/PHandle.h"
#include "updatelib/QU/QU.h"
#include "updatelib/QU/session_test_support.h"

namespace {

using namespace qutest;

// Creates the missing parent folders and replaces what the file held before, so a test can plant a
// file at any depth or damage an existing one.
void put(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// One product, QAV 2.1, with four files on three levels: two at the top, one in lib and one in
// lib/deep. A home, when given, travels as the DefaultHomeFolder attribute of the version.
wb::Catalogue model(std::optional<std::string> home = std::nullopt) {
  wb::Version version;
  version.major = 2;
  version.minor = 1;
  version.label = "2.1";
  wb::Contents contents;
  contents.files = {{"readme.txt", "read me"}, {"bin.dat", "binary"}};
  contents.directories = {{"lib", {{"a.so", "library a"}}, {{"deep", {{"b.so", "library b"}}}}}};
  version.package.contents = {contents};
  if (home) version.attributes = wb::simpleAttribute("DefaultHomeFolder", {*home});
  wb::Catalogue catalogue;
  catalogue.products = {{"QAV", {version}}};
  catalogue.dictionaries = {"<Dictionary><Lang>en</Lang></Dictionary>"};
  return catalogue;
}

// What a complete distribution of model() leaves on disk. The two must change together, since most
// expectations here compare against this map.
const std::map<std::string, std::string> kTree = {
    {"readme.txt", "read me"}, {"bin.dat", "binary"}, {"lib/a.so", "library a"}, {"lib/deep/b.so", "library b"}};

// A vendor service with the warehouse "main" at /shop1/, a session that has
// synchronised every release of it, and a distribution folder.
class Installation {
 public:
  // Spelled out because declaring the copy constructor, even as deleted, suppresses the implicit
  // default constructor.
  Installation() = default;
  // The destructor ends the session, so a copy would end the same one twice.
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;
  // The order matters: the service must answer and the warehouse must be built before the session
  // reads metadata, and the product handle must exist before a distribution can be added to it. A
  // failing ASSERT leaves this function but not the calling test.
  void synchronise(const wb::Catalogue& catalogue, int distributionFlags = 0) {
    service_.serve({"--auth", "/vendor1/*", "basic", kUser, kPassword, "--auth", "/shop1/*", "basic", kUser,
                    kPassword});
    service_.customerFile(1, {service_.url("/shop1/")});
    // The folder is the one behind the /shop1/ URL that the customer file has just named.
    built_ = wb::WarehouseBuilder(service_.http().folder() / "shop1").build(catalogue);
    session_ = beginInterfaceSession(service_);
    ASSERT_EQ(QU_readRemoteMetadata(session_), 0);
    product_ = QU_getProductRelease(session_);
    ASSERT_NE(product_, nullptr);
    ASSERT_EQ(QU_synchronise(session_), 0);
    ASSERT_EQ(QU_addDistribution(product_, target().c_str(), distributionFlags, nullptr, nullptr), 0);
  }
  // The session is null when synchronise() was not called, as for the fixture's own installation
  // in HomeFolders and HostileInput. This body runs before the members are destroyed, so the
  // session ends while the service and the folders still exist.
  ~Installation() {
    if (session_ != nullptr) QU_endSession(session_);
  }

  // A folder below the temporary one, not the temporary one itself, which leaves room beside it
  // for "outside", "app-2" and "app-3". It does not exist until a distribution or a test creates
  // it.
  std::string target() const { return (installed_.path() / "app").string(); }
  int status() { return QU_getDistributionStatus(product_, target().c_str()); }
  fs::path stateFile(bool list) const {
    const auto names = QU::GetStateFileNames(target());
    return service_.repository() / utils::WideToNarrow(list ? names.fileList : names.stateFile);
  }
  // Path → state of the recorded file list, read back through the interface.
  std::map<std::string, std::string> records() {
    // Reads the list into the session first, then queries it by index. The returned texts belong
    // to the caller and go back through QU_freeString once they are copied into the map.
    std::map<std::string, std::string> found;
    const int count = QU_readDistributionFileData(product_, target().c_str());
    for (int i = 0; i < count; ++i) {
      char* path = QU_queryDistributionFileData(session_, i, "Path");
      char* state = QU_queryDistributionFileData(session_, i, "State");
      found[path] = state;
      QU_freeString(session_, path);
      QU_freeString(session_, state);
    }
    return found;
  }

  vendor_service service_;
  wb::BuiltCatalogue built_;
  testkit::TempDir installed_{"quarix-qu-installed"};
  void* session_ = nullptr;
  void* product_ = nullptr;
};

// Inherits the installation so that tests can call its members directly; tests that need a fresh
// one for each row create their own.
class DistributeTest : public ::testing::Test, public Installation {};

// Expected records for a run that treats the whole tree alike: the paths of the tree, each with
// the same state.
std::map<std::string, std::string> allIn(const std::map<std::string, std::string>& tree, const std::string& state) {
  std::map<std::string, std::string> states;
  for (const auto& [path, text] : tree) states[path] = state;
  return states;
}

// The rows share one repository and one target, and each starts from what the row before left
// behind, so they cannot be reordered or run singly. A run that decodes or deletes something
// expects status 0; one that leaves the tree as it was expects 13.
TEST_F(DistributeTest, RunsOverOneSynchronisedRepository) {
  synchronise(model());
  const fs::path root = target();
  struct Row {
    const char* name;
    std::function<void()> before;
    int flags;
    int status;
    std::map<std::string, std::string> states;  // empty: the list and the tree left as they were
    std::map<std::string, std::string> tree;
  };
  // The last two rows both expect these extra files, because the protection set in the first of
  // them is not taken back.
  auto withStray = kTree;
  withStray["keep.cfg"] = "mine";
  withStray["conf/local.cfg"] = "mine too";
  // In the row with the changed size, "changed" has 7 bytes against the 9 of "library a", so that
  // file alone is decoded again while the other three are skipped. Flags 1 and 3 differ in the
  // same way: with 1 unchanged files are skipped, with 3 they are decoded anyway.
  const std::vector<Row> rows = {
      {"first run", [] {}, 0, 0, allIn(kTree, "new"), kTree},
      {"again without force: nothing read or written", [] {}, 0, 13, {}, kTree},
      {"forced, nothing changed", [] {}, 1, 13, allIn(kTree, "Skipped"), kTree},
      {"forced, every file decoded", [] {}, 3, 0, allIn(kTree, "new"), kTree},
      {"a size changed on disk",
       [&] { put(root / "lib/a.so", "changed"); },
       1, 0,
       {{"readme.txt", "Skipped"}, {"bin.dat", "Skipped"}, {"lib/a.so", "new"}, {"lib/deep/b.so", "Skipped"}},
       kTree},
      {"vanished files deleted, protected ones kept, emptied folders removed",
       [&] {
         // Two files that must go and two that must stay. Removing gone.txt empties old/deeper and
         // then old, so both folders have to disappear as well.
         put(root / "stale.txt", "old");
         put(root / "old/deeper/gone.txt", "old");
         put(root / "keep.cfg", "mine");
         put(root / "conf/local.cfg", "mine too");
         QU_protectDistributionFile(product_, target().c_str(), "keep.cfg");
         // Protecting the folder name covers what lies below it: conf/local.cfg is never named
         // itself.
         QU_protectDistributionFile(product_, target().c_str(), "conf");
       },
       1, 0, allIn(kTree, "Skipped"), withStray},
      {"a damaged state file runs again",
       [&] {
         // Cut off in the middle of a tag, so it cannot be parsed. The run then works without
         // force, yet decodes just the missing readme.txt and skips the files that still match.
         put(stateFile(false), "<packages><pack");
         fs::remove(root / "readme.txt");
       },
       0, 0,
       {{"readme.txt", "new"}, {"bin.dat", "Skipped"}, {"lib/a.so", "Skipped"}, {"lib/deep/b.so", "Skipped"}},
       withStray},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    row.before();
    // Taken after before(), so changes made by the row itself do not count. Before the first run
    // the files are missing and a default time stands in; that row has states, so the times are
    // not compared.
    const auto listTime = fs::exists(stateFile(true)) ? fs::last_write_time(stateFile(true)) : fs::file_time_type();
    const auto fileTime = fs::exists(root / "readme.txt") ? fs::last_write_time(root / "readme.txt") : fs::file_time_type();
    EXPECT_EQ(QU_distribute(session_, row.flags), 0);
    EXPECT_EQ(status(), row.status);
    // Equal contents would not show a rewrite with the same bytes; unchanged modification times
    // do.
    if (row.states.empty()) {
      EXPECT_EQ(fs::last_write_time(stateFile(true)), listTime);
      EXPECT_EQ(fs::last_write_time(root / "readme.txt"), fileTime);
    } else {
      EXPECT_EQ(records(), row.states);
    }
    EXPECT_EQ(brambletest::tree_of(root), row.tree);
    // The tree lists files and no folders, as kTree has no entry for lib alone, so an emptied
    // folder left behind needs a check of its own.
    EXPECT_FALSE(fs::exists(root / "old"));
    EXPECT_FALSE(fs::exists(stateFile(true).string() + ".tmp"));
    EXPECT_TRUE(fs::exists(stateFile(false)));
  }
}

// Follows one read-back list through its life: four records at indexes 0 to 3, errors at the
// edges, then nothing after it is freed.
TEST_F(DistributeTest, ReadBackKeysAndBounds) {
  synchronise(model());
  ASSERT_EQ(QU_distribute(session_, 0), 0);
  ASSERT_EQ(QU_readDistributionFileData(product_, target().c_str()), 4);
  const std::string payload = built_.products[0].versions[0].payloadNames.empty()
                                  ? std::string()
                                  : built_.products[0].versions[0].payloadNames[0];
  for (const char* key : {"Path", "MD5", "State", "Size", "Checksum", "Changed"}) {
    char* text = QU_queryDistributionFileData(session_, 0, key);
    ASSERT_NE(text, nullptr) << key;
    EXPECT_NE(std::string(text), "") << key;
    QU_freeString(session_, text);
  }
  // After a first run the record counts as changed, since its file was newly decoded.
  char* changed = QU_queryDistributionFileData(session_, 0, "Changed");
  EXPECT_STREQ(changed, "true");
  QU_freeString(session_, changed);
  // The nearest indexes outside 0 to 3. The answer is an empty text with error 2, not a null
  // pointer, and it still has to be freed.
  for (int index : {-1, 4}) {
    char* none = QU_queryDistributionFileData(session_, index, "Path");
    EXPECT_STREQ(none, "");
    EXPECT_EQ(QU_getLastError(session_), 2);
    QU_freeString(session_, none);
  }
  // A valid index with an unknown key gives error 3, which tells it apart from a bad index.
  char* unknown = QU_queryDistributionFileData(session_, 0, "Colour");
  EXPECT_STREQ(unknown, "");
  EXPECT_EQ(QU_getLastError(session_), 3);
  QU_freeString(session_, unknown);
  EXPECT_EQ(QU_freeDistributionFileData(session_), 0);
  // Freeing the list leaves no records, so index 0, valid a moment ago, is now out of range.
  char* gone = QU_queryDistributionFileData(session_, 0, "Path");
  EXPECT_EQ(QU_getLastError(session_), 2);
  QU_freeString(session_, gone);
  // A target without a recorded list counts as zero records, not as a failure.
  EXPECT_EQ(QU_readDistributionFileData(product_, "/never/distributed"), 0);
  EXPECT_EQ(QU_distribute(nullptr, 0), 2);
  EXPECT_EQ(QU_freeDistributionFileData(nullptr), 2);
  EXPECT_EQ(QU_queryDistributionFileData(nullptr, 0, "Path"), nullptr);
}

TEST_F(DistributeTest, AFailedDistributionFailsTheRun) {
  synchronise(model());
  // A regular file now has the target's own name, so the folder cannot be created there.
  put(target(), "a file where the folder goes");
  EXPECT_EQ(QU_distribute(session_, 0), 4);
  char* details = QU_getErrorDetails(session_);
  EXPECT_NE(std::string(details), "");
  QU_freeString(session_, details);
  EXPECT_EQ(status(), 4);
  // A failed run must leave no state file that could pass for a finished distribution.
  EXPECT_FALSE(fs::exists(stateFile(false)));
}

TEST_F(DistributeTest, HomeFolders) {
  struct Row {
    std::string home;
    int result;
    int status;
    std::string below;  // where the files land, relative to the target
  };
  for (const Row& row : std::vector<Row>{{".", 0, 0, ""}, {"Quarix", 0, 0, "Quarix"}}) {
    SCOPED_TRACE(row.home);
    // A fresh installation for each row, so files from one home folder cannot satisfy the check
    // for the next.
    Installation test;
    // The distribution is added with flag 1, as HostileInput also does for its rows with a home
    // folder.
    test.synchronise(model(row.home), 1);
    EXPECT_EQ(QU_distribute(test.session_, 1), row.result);
    EXPECT_EQ(test.status(), row.status);
    EXPECT_EQ(brambletest::tree_of(fs::path(test.target()) / row.below), kTree);
  }
}

// Each row: the tree afterwards, and nothing outside the target changed.
TEST_F(DistributeTest, HostileInput) {
  struct Row {
    const char* name;
    std::optional<std::string> home;
    std::function<void(Installation&, const fs::path& outside)> before;
    int result;
    int status;
    std::function<void(Installation&, const fs::path& outside)> after;
  };
  // Compares the complete tree, so a file added, overwritten or deleted outside the target is
  // noticed.
  const auto unchangedOutside = [](Installation&, const fs::path& outside) {
    EXPECT_EQ(brambletest::tree_of(outside), (std::map<std::string, std::string>{{"victim.txt", "precious"}}));
  };
  const std::vector<Row> rows = {
      {"home folder climbing out", "../..", [](Installation&, const fs::path&) {}, 4, 4, unchangedOutside},
      {"a decode path that climbs out, in a repository of the same release", std::nullopt,
       [](Installation& t, const fs::path&) {
         put(fs::path(t.target()) / "stale.txt", "stale");
         wb::Catalogue hostile = model();
         // The target is "app" and the victim's folder is its sibling, so "../outside" from the
         // target names exactly the folder that must stay untouched.
         hostile.products[0].versions[0].package.contents[0].directories.push_back(
             {"../outside", {{"victim.txt", "overwritten"}}});
         // Rebuilt straight into the local repository after synchronising, so the climbing path
         // reaches the distribution under an unchanged product name and version.
         wb::WarehouseBuilder(t.service_.repository()).build(hostile);
       },
       4, 4,
       [&](Installation& t, const fs::path& outside) {
         unchangedOutside(t, outside);
         EXPECT_TRUE(fs::exists(fs::path(t.target()) / "stale.txt"));  // nothing deleted
         char* details = QU_getErrorDetails(t.session_);
         EXPECT_NE(std::string(details).find("../outside"), std::string::npos) << details;
         QU_freeString(t.session_, details);
       }},
      {"absolute home folder", "/tmp", [](Installation&, const fs::path&) {}, 4, 4, unchangedOutside},
      {"home folder through a link to a folder others may write", "link",
       [](Installation& t, const fs::path& outside) {
         fs::create_directories(t.target());
         fs::permissions(outside, fs::perms::all);
         fs::create_directory_symlink(outside, fs::path(t.target()) / "link");
       },
       4, 4, unchangedOutside},
      {"a link to a folder outside at an unlisted name", std::nullopt,
       [](Installation& t, const fs::path& outside) {
         fs::create_directories(t.target());
         fs::create_directory_symlink(outside, fs::path(t.target()) / "evil");
       },
       0, 0,
       [&](Installation& t, const fs::path& outside) {
         unchangedOutside(t, outside);
         // symlink_status looks at the link itself, so a leftover link would be found even if it
         // pointed nowhere.
         EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path(t.target()) / "evil")));
         EXPECT_EQ(brambletest::tree_of(t.target()), kTree);
       }},
      {"a link at a listed name", std::nullopt,
       [](Installation& t, const fs::path& outside) {
         fs::create_directories(t.target());
         // Writing through this link would overwrite the victim. The link has to be replaced by a
         // regular file, which the checks below confirm on both sides.
         fs::create_symlink(outside / "victim.txt", fs::path(t.target()) / "readme.txt");
       },
       0, 0,
       [&](Installation& t, const fs::path& outside) {
         unchangedOutside(t, outside);
         EXPECT_FALSE(fs::is_symlink(fs::path(t.target()) / "readme.txt"));
         EXPECT_EQ(brambletest::tree_of(t.target()), kTree);
       }},
      {"a folder of 20k stale files", std::nullopt,
       [](Installation& t, const fs::path&) {
         const fs::path big = fs::path(t.target()) / "big";
         fs::create_directories(big);
         // Enough entries that listing and deleting have to work together: a single name missed
         // would keep the folder from being removed.
         for (int i = 0; i < 20000; ++i) std::ofstream(big / std::to_string(i));
       },
       0, 0,
       [&](Installation& t, const fs::path&) {
         EXPECT_FALSE(fs::exists(fs::path(t.target()) / "big"));
         EXPECT_EQ(brambletest::tree_of(t.target()), kTree);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Installation test;
    const fs::path outside = test.installed_.path() / "outside";
    // Planted before the run so that damage can show: an empty folder could not reveal an
    // overwrite or a deletion.
    put(outside / "victim.txt", "precious");
    test.synchronise(model(row.home), row.home ? 1 : 0);
    // Runs after synchronising, because some rows alter the repository or the target that the
    // distribution is about to use.
    row.before(test, outside);
    EXPECT_EQ(QU_distribute(test.session_, 0), row.result);
    EXPECT_EQ(test.status(), row.status);
    row.after(test, outside);
  }
}

TEST_F(DistributeTest, ACorruptedPayloadFailsAndKeepsTheInstalledFile) {
  synchronise(model());
  ASSERT_EQ(QU_distribute(session_, 0), 0);
  // The payload of one installed file.
  for (const auto& payload : built_.products[0].versions[0].payloadNames) {
    // Payload names do not tell which file they hold, so the right one is found by its content,
    // which is stored as plain bytes.
    const fs::path file = service_.repository() / (payload + ".dat");
    if (brambletest::read_file(file) != "library a") continue;
    put(file, "corrupted!");
  }
  // Flag 3 makes the run decode files that are already in place; a run that skipped them would
  // never read the damaged payload.
  EXPECT_EQ(QU_distribute(session_, 3), 4);
  EXPECT_EQ(status(), 4);
  char* details = QU_getErrorDetails(session_);
  // rfind with position 0 can match at the start alone, which makes this a test for the prefix.
  EXPECT_EQ(std::string(details).rfind("Checksum error: ", 0), 0u) << details;
  QU_freeString(session_, details);
  // The old lib/a.so is still there with its content, so the failed decode did not touch the
  // installed file.
  EXPECT_EQ(brambletest::tree_of(target()), kTree);

  // The next update fetches the payload again and completes.
  ASSERT_EQ(QU_synchronise(session_), 0);
  EXPECT_EQ(QU_distribute(session_, 3), 0);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(brambletest::tree_of(target()), kTree);
}

TEST_F(DistributeTest, LinkedFilesWithoutVerificationRecordNoCheckValue) {
  synchronise(model());
  ASSERT_EQ(QU_distribute(session_, 4), 0);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(brambletest::tree_of(target()), kTree);
  const int count = QU_readDistributionFileData(product_, target().c_str());
  ASSERT_EQ(count, 4);
  // The records must carry a non-empty Checksum text although the files were distributed with flag
  // 4.
  for (int i = 0; i < count; ++i) {
    char* checksum = QU_queryDistributionFileData(session_, i, "Checksum");
    EXPECT_STRNE(checksum, "");
    QU_freeString(session_, checksum);
  }
  // Kept on the next forced run: the records are read back whole.
  EXPECT_EQ(QU_distribute(session_, 1), 0);
  // Status 13 shows that the records of the first run were good enough to skip the four files.
  EXPECT_EQ(status(), 13);
}

// Cancels on the first message that mentions a path below the "-2" target. The counter behind the
// user pointer keeps later messages from cancelling again, and the return value stays 0, so the
// stop comes from QU_cancel alone.
QU_Result cancelAtSecond(void* session, void* user, const char* message, int) {
  auto& started = *static_cast<int*>(user);
  if (std::string(message).find("-2/") != std::string::npos && ++started == 1) QU_cancel(session);
  return 0;
}

// Three targets show the three outcomes: the first is complete with 0, the second is cancelled
// with 6, and the third still has the pending status 11 and no folder.
TEST_F(DistributeTest, CancelDuringTheSecondOfThree) {
  synchronise(model());
  const std::string second = target() + "-2";
  const std::string third = target() + "-3";
  QU_addDistribution(product_, second.c_str(), 0, nullptr, nullptr);
  QU_addDistribution(product_, third.c_str(), 0, nullptr, nullptr);
  int started = 0;
  QU_setProgressCallback(session_, cancelAtSecond, &started);
  EXPECT_EQ(QU_distribute(session_, 0), 6);
  EXPECT_EQ(status(), 0);
  EXPECT_EQ(QU_getDistributionStatus(product_, second.c_str()), 6);
  EXPECT_EQ(QU_getDistributionStatus(product_, third.c_str()), 11);
  EXPECT_FALSE(fs::exists(third));
}

TEST_F(DistributeTest, NeverSynchronisedStaysPending) {
  synchronise(model());
  // A product added by hand that the warehouse does not offer. Its distribution stays at 11
  // without failing the run, and the synchronised product is still distributed to the same target.
  void* other = QU_addProduct(session_, "OTHER", "1.0", "");
  ASSERT_EQ(QU_addDistribution(other, target().c_str(), 0, nullptr, nullptr), 0);
  EXPECT_EQ(QU_distribute(session_, 0), 0);
  EXPECT_EQ(QU_getDistributionStatus(other, target().c_str()), 11);
  EXPECT_EQ(status(), 0);
}

}  // namespace
