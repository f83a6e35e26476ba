// The scans domain in the test's own process: its announcements on a loop
// with a clock the test moves, and the take-over of older scan files.

#include "configd/scans/QMEScansPreferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "configd/policyd/PolicydTestSupport.h"
#include "configd/scans/ScanRecord.h"
#include "foundation/diaglog/Diagnostics.h"
#include "foundation/diaglog/GzipTestReader.h"
#include "platform/core/SystemLayout.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/runloop/ManualClock.h"
#include "testing/testkit/Eventually.h"

using platform::Dictionary;
using platform::Value;
using policydtest::ChangeLog;
namespace fs = std::filesystem;

namespace {

// Spelled out instead of using kScanDefinitionsKey, so a change of that constant makes these tests
// fail.
constexpr const char* kSummary = "ScanDefinitions";

// Members are built in order: the sandbox root first, and the clock before the loop that takes it.
// The tests hold the domain in a local variable, so it is destroyed before the loop it refers to.
class ScansDomainTest : public ::testing::Test {
 protected:
  std::unique_ptr<QMEScansPreferences> makeDomain() {
    return QAVGlobalSettings::create<QMEScansPreferences>("com.quarix.ScansPreferences", "com.quarix.scans",
                                                          std::nullopt, loop);
  }

  // Every change up to a marker this process posts last: what the domain
  // posted before it has arrived by then.
  std::vector<ChangeLog::Change> changesSoFar(const std::string& marker) {
    QAVGlobalSettings::announce(QAVGlobalSettingsDidChangeNotification, marker,
                                QAVGlobalSettingsValueModified, Value("marker"));
    auto changes = log.waitForKey(marker);
    // Goes by the sender, so the markers of earlier calls drop out along with this one.
    changes.erase(std::remove_if(changes.begin(), changes.end(),
                                 [](const ChangeLog::Change& c) { return c.sender == "marker"; }),
                  changes.end());
    return changes;
  }

  // Runs the loop until the condition holds; it may become true between two
  // pieces of the loop's work (notifications arrive on their own thread).
  bool runUntil(const std::function<bool()>& condition) {
    return testkit::eventually([&] {
      loop.runFor(std::chrono::milliseconds(10));
      return condition();
    });
  }

  // Counts by key and sender together, so a summary caused by another sender does not hide a
  // missing one.
  static std::size_t summaries(const std::vector<ChangeLog::Change>& changes, const std::string& sender) {
    return std::count_if(changes.begin(), changes.end(),
                         [&](const ChangeLog::Change& c) { return c.key == kSummary && c.sender == sender; });
  }

  // Builds the record with makeScanRecord, as the "Scan" command does, so the store recognises it
  // as a scan record when it is set directly by key.
  static Value recordOf(const std::string& identifier, uint32_t owner) {
    auto scan = foundation::ScanObject::make();
    scan->setScanIdentifier(identifier);
    scan->setScanOwnerUID(owner);
    return *configd::scans::makeScanRecord(*scan);
  }

  testkit::SandboxRoot root;
  std::shared_ptr<runlooptest::ManualClock> clock = std::make_shared<runlooptest::ManualClock>();
  platform::RunLoop loop{clock};
  ChangeLog log;
};

// The cases run in order on one domain and build on each other: "unchanged_value" needs the record
// "A" left by "record", and "removal_by_key" takes it away again. They cannot be reordered or run
// singly.
TEST_F(ScansDomainTest, WhichChangesAreSummarisedAndWhichAreNot) {
  auto scans = makeDomain();
  struct Case {
    const char* name;
    std::function<void()> change;
    std::vector<std::string> keys;  // the changes it posts, in order
  };
  // A sender that is neither null nor that of the take-over gets its summary at once, so this test
  // never moves the clock.
  const Value gui("com.quarix.component.gui");
  const std::vector<Case> cases = {
      {"record", [&] { scans->setObject(recordOf("A", 501), "A", gui); }, {"A", kSummary}},
      {"results_key",
       [&] {
         scans->setObject(Value(Dictionary{{"Threats", Value(2)}}), "A-results", gui);
       },
       {"A-results"}},
      {"results_removed", [&] { scans->removeObjectForKey("A-results", gui); }, {"A-results"}},
      {"unannounced_key",
       [&] { scans->setObject(Value(1), "6C34ED18-8CFF-46AB-BF27-43A1665DFAD8", gui); },
       {"6C34ED18-8CFF-46AB-BF27-43A1665DFAD8"}},
      {"unchanged_value", [&] { scans->setObject(recordOf("A", 501), "A", gui); }, {kSummary}},
      {"silent", [&] { scans->setObject(Value("x"), "Quiet", Value()); }, {}},
      {"removal_by_key", [&] { scans->removeObjectForKey("A", gui); }, {"A"}},
      {"command",
       [&] {
         // The null sender keeps the two preparing writes silent, so every expected change comes
         // from the command: the record, its results, then a single summary.
         scans->setObject(recordOf("B", 501), "B", Value());
         scans->setObject(Value(1), "B-results", Value());
         scans->setObject(Value("B"), "RemoveScanWithIdentifier", gui);
       },
       {"B", "B-results", kSummary}},
      {"command_removing_nothing",
       [&] { scans->setObject(Value("None"), "RemoveScanWithIdentifier", gui); },
       {kSummary}},
  };
  // The log keeps growing over the cases, so each one looks only at what was added since the last.
  // After "record" has posted "A" and the summary this is 2, and the next case starts at index 2.
  std::size_t seen = 0;  // changes of the cases before
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    std::vector<std::string> keys;
    for (const auto& change : changesSoFar(std::string("marker-") + c.name)) {
      if (change.key.rfind("marker-", 0) == 0) continue;
      keys.push_back(change.key);
    }
    // The clamp gives an empty range, and so a plain mismatch, if fewer changes are seen than
    // before, instead of an iterator past the end.
    std::vector<std::string> added(keys.begin() + static_cast<std::ptrdiff_t>(std::min(seen, keys.size())),
                                   keys.end());
    seen = keys.size();
    EXPECT_EQ(added, c.keys);
  }
}

TEST_F(ScansDomainTest, TheTakeOverSenderIsSummarisedOnceFiveSecondsAfterItsFirstChange) {
  auto scans = makeDomain();
  const std::string testTool = kScanMigrationSender;
  // Ten changes, 450 ms apart, fall at 0 to 4050 ms and leave the clock at 4500. Were the delay
  // restarted by each change, the summary would be due at 9050 ms instead of 5000, and the checks
  // below would fail.
  for (int i = 0; i < 10; ++i) {
    scans->setObject(recordOf("T" + std::to_string(i), 0), "T" + std::to_string(i), Value(testTool));
    clock->advance(std::chrono::milliseconds(450));
    loop.runFor(std::chrono::milliseconds(10));
  }
  // Moves the clock by 499 ms to 4999, one short of the moment the summary is due.
  clock->advance(std::chrono::milliseconds(5000 - 4500 - 1));
  loop.runFor(std::chrono::milliseconds(50));
  EXPECT_EQ(summaries(changesSoFar("before"), testTool), 0u);

  // Reaches 5000 ms exactly, counted from the first change.
  clock->advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(runUntil([&] { return summaries(log.changes(), testTool) > 0; }));
  // Counted again behind a marker, so a second summary posted right after the first would be
  // noticed.
  EXPECT_EQ(summaries(changesSoFar("after"), testTool), 1u);

  // The mark is cleared: a later change is summarised again, 5 s on.
  scans->setObject(recordOf("T10", 0), "T10", Value(testTool));
  clock->advance(std::chrono::seconds(5));
  // The log still holds the first summary, so the new one makes two.
  ASSERT_TRUE(runUntil([&] { return summaries(log.changes(), testTool) == 2; }));
}

// Older scan files laid down as users, a hostile one among them, and the
// shared folder.
class OlderScansTest : public ScansDomainTest {
 protected:
  // Without root the files could not be given to several owners, and the owner checks would have
  // nothing to tell apart. The folders must exist before the first diagnostics line is written.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    for (const char* folder : {"/Library/Logs", "/var/run", "/tmp"}) root.makeDir(folder);
    // This process keeps the diagnostics log, so the take-over's lines can be read back.
    quarix_diagnostics("test", "start");
    ASSERT_TRUE(testkit::eventually([] { return quarix_diagnostics_role() == DiagnosticsRole::server; }));
  }
  // gtest also calls this after SetUp has skipped the test, when no diagnostics line has been
  // written.
  void TearDown() override { quarix_diagnostics_final(); }

  static fs::path scansFolder(const fs::path& home) {
    return home / platform::homePlace("Library/Application Support/Quarix Anti-Virus/Scans");
  }

  // A home owned by `uid` with its scans folder.
  fs::path makeHome(const std::string& user, uid_t uid) {
    const fs::path home = root.makeDir("/home/" + user);
    fs::create_directories(scansFolder(home));
    // Walks up from the scans folder and stops after the home itself, leaving the parent folder as
    // it was. The home has to be included because the collector takes the expected file owner from
    // it.
    for (fs::path p = scansFolder(home); p != home.parent_path(); p = p.parent_path()) {
      EXPECT_EQ(::chown(p.c_str(), uid, uid), 0);
    }
    return home;
  }

  // The owner on disk is set apart from any owner named in the content, and the tests play the two
  // against each other. A failed ASSERT ends only this helper, not the calling test.
  static void writeScan(const fs::path& file, const Value& content, uid_t owner) {
    ASSERT_TRUE(platform::plist::write(file, content, platform::plist::Format::Xml));
    ASSERT_EQ(::lchown(file.c_str(), owner, owner), 0);
  }

  static Value older(const std::string& identifier, const std::string& name,
                     std::optional<int> ownerUID = {}) {
    Dictionary file{{"Identifier", Value(identifier)}, {"Name", Value(name)}};
    // Without an owner the key is left out altogether, which is a different input from an owner of
    // 0.
    if (ownerUID) file.set("OwnerUID", Value(*ownerUID));
    return Value(std::move(file));
  }

  std::string diagnostics() {
    // The log file is read directly below, so the sync has to come first.
    quarix_diagnostics_sync();
    return diaglogtest::readGzip(platform::systemPath("/Library/Logs/QuarixDiagnostics.gz")).text;
  }

  // Reads the owner from the archived scan, which is stored apart from the record's own owner
  // field; the two could disagree. A record without a readable archive gives nothing and so fails
  // the comparison.
  static std::optional<uint32_t> ownerInArchive(const Value& record) {
    const Value* data = record.find(configd::scans::kScanDataKey);
    auto scan = data ? configd::scans::scanObjectOfValue(*data) : nullptr;
    if (!scan) return std::nullopt;
    return scan->scanOwnerUID();
  }
};

// All cases share a single take-over, so the test also shows that a refused or damaged file does
// not stop the files after it.
TEST_F(OlderScansTest, HomesBelongToTheirOwnersAndNothingHostileIsReadOrDeleted) {
  const fs::path alice = makeHome("alice", 1001);
  const fs::path aliceScans = scansFolder(alice);
  // Claims root ownership from a user's home.
  writeScan(aliceScans / "claims-root.plist", older("ALICE", "Alice's scan", 0), 1001);
  // Someone else's file in Alice's folder, and a link to a file of root's.
  writeScan(aliceScans / "planted.plist", older("PLANTED", "Planted", 1002), 1002);
  const fs::path rootsFile = root.makeDir("/private") / "roots.plist";
  writeScan(rootsFile, older("ROOTS", "Root's", 0), 0);
  // The target is a well-formed scan file, so only the refusal to follow the link keeps "ROOTS"
  // out of the store.
  fs::create_symlink(rootsFile, aliceScans / "linked.plist");
  ::chown(aliceScans.c_str(), 1001, 1001);

  // Bob's scans folder is a link into a folder of root's.
  const fs::path bob = root.makeDir("/home/bob");
  ::chown(bob.c_str(), 1002, 1002);
  // With an empty home this is the scans path relative to a home; its first component is what
  // becomes the link in Bob's home.
  const fs::path scansBelowHome = scansFolder("");
  const fs::path firstFolder = *scansBelowHome.begin();
  // The whole scans path is rebuilt below the link's target, so a walk that followed the link
  // would arrive at a valid scan file of root's.
  const fs::path victim = root.makeDir("/private/victim/" + scansBelowHome.string());
  writeScan(victim / "victim.plist", older("VICTIM", "Victim", 0), 0);
  fs::create_symlink(root.makeDir("/private/victim") / firstFolder, bob / firstFolder);
  ::lchown((bob / firstFolder).c_str(), 1002, 1002);

  // Carol's damaged files and a FIFO of hers.
  const fs::path carol = scansFolder(makeHome("carol", 1003));
  {
    // Fails to decode, so it is expected to be reported and deleted.
    std::ofstream(carol / "damaged.plist") << "not a property list";
    ::chown((carol / "damaged.plist").c_str(), 1003, 1003);
  }
  // This file and the next are proper dictionaries that lack one needed entry each; they are
  // expected to fail later than the damaged file, with a different message.
  writeScan(carol / "no-identifier.plist", Value(Dictionary{{"Name", Value("Nameless")}}), 1003);
  writeScan(carol / "no-name.plist", Value(Dictionary{{"Identifier", Value("NONAME")}}), 1003);
  // Decodes without trouble, but a dictionary with no entries is treated like no dictionary.
  writeScan(carol / "empty.plist", Value(Dictionary{}), 1003);
  // Nothing ever writes to this FIFO, so a blocking open of it would hang the test. The listing
  // rejects it by its type, before any open.
  ASSERT_EQ(::mkfifo((carol / "fifo.plist").c_str(), 0644), 0);
  ::chown((carol / "fifo.plist").c_str(), 1003, 1003);
  // Valid content under a name that does not match the "*.plist" pattern: it must be neither read
  // nor deleted.
  writeScan(carol / "notes.txt", older("TEXT", "Not a scan file"), 1003);

  // The shared folder keeps the file's owner.
  const fs::path shared = root.makeDir("/Library/Application Support/Quarix Anti-Virus/Scans");
  // Root owns the file on disk while the content names 502; in the shared folder the content
  // decides.
  writeScan(shared / "shared.plist", older("SHARED", "Shared", 502), 0);
  writeScan(shared / "ownerless.plist", older("OWNERLESS", "Ownerless"), 0);

  // Claims root's scan from a user's home.
  writeScan(carol / "takes-roots.plist", older("ROOTSCAN", "Carol's now"), 1003);

  auto scans = makeDomain();
  const Value rootScan = recordOf("ROOTSCAN", 0);
  // Has to be stored before the take-over, so that Carol's file meets an existing record of
  // another owner. The null sender keeps this write silent.
  scans->setObject(rootScan, "ROOTSCAN", Value());
  EXPECT_TRUE(scans->migrateScans());

  const Dictionary stored = scans->currentSettings();
  // Compares the whole record, so a changed name or archive would show as well as a changed owner.
  EXPECT_EQ(*stored.find("ROOTSCAN"), rootScan);
  const std::pair<const char*, uint32_t> migrated[] = {{"ALICE", 1001}, {"SHARED", 502}, {"OWNERLESS", 0}};
  for (const auto& [identifier, owner] : migrated) {
    SCOPED_TRACE(identifier);
    const Value* record = stored.find(identifier);
    ASSERT_TRUE(record);
    // The owner is checked in the record and in the archived scan, since a claim corrected in only
    // one of them would survive in the other.
    EXPECT_TRUE(configd::scans::recordHasOwner(*record, Value(owner)));
    EXPECT_EQ(ownerInArchive(*record), owner);
  }
  // Three scans taken over plus "ROOTSCAN" make four, so nothing from the planted, linked or
  // damaged files was stored under any key.
  EXPECT_EQ(stored.size(), std::size(migrated) + 1);

  // True means the file must still be there afterwards. Files that were taken over or found
  // invalid are gone; those that were refused or never matched stay.
  const std::pair<fs::path, bool> files[] = {
      {aliceScans / "claims-root.plist", false},
      {aliceScans / "planted.plist", true},
      {aliceScans / "linked.plist", true},
      {rootsFile, true},
      {victim / "victim.plist", true},
      {carol / "damaged.plist", false},
      {carol / "no-identifier.plist", false},
      {carol / "no-name.plist", false},
      {carol / "empty.plist", false},
      {carol / "fifo.plist", true},
      {carol / "notes.txt", true},
      {shared / "shared.plist", false},
      {shared / "ownerless.plist", false},
  };
  for (const auto& [file, kept] : files) {
    // symlink_status looks at the link itself, so "linked.plist" is judged by its own presence and
    // not by that of its target.
    EXPECT_EQ(fs::exists(fs::symlink_status(file)), kept) << file;
  }

  const std::string lines = diagnostics();
  // The count leaves out "ROOTSCAN": Carol's file was dropped and the record was there before.
  EXPECT_NE(lines.find("The 3 scan configurations were migrated to QuarixPolicyd"), std::string::npos)
      << lines;
  for (const char* name : {"damaged.plist", "empty.plist"}) {
    EXPECT_NE(lines.find(std::string(name) + "' file are an invalid representation of a dictionary"),
              std::string::npos)
        << name;
  }
  for (const char* name : {"no-identifier.plist", "no-name.plist"}) {
    EXPECT_NE(lines.find(std::string(name) + "' file are invalid scan configurations"), std::string::npos)
        << name;
  }
  // Bob's message ends differently because a whole folder was left alone, at the first component
  // of the path, and not a single file.
  for (const std::string& left : {std::string("planted.plist' file alone"), std::string("linked.plist' file alone"),
                                  std::string("fifo.plist' file alone"), "bob/" + firstFolder.string() + "' alone"}) {
    EXPECT_NE(lines.find(left), std::string::npos) << left;
  }
  EXPECT_NE(lines.find("takes-roots.plist' file names the scan 'ROOTSCAN' of another owner"),
            std::string::npos);
  EXPECT_EQ(lines.find("There are no scan configurations"), std::string::npos);
  EXPECT_NE(lines.find("scans migrate"), std::string::npos);
}

TEST_F(OlderScansTest, NothingToTakeOverSaysSo) {
  // The scans folder exists but is empty, so the walk reaches its end and finds nothing, unlike a
  // home without the folder.
  makeHome("dave", 1004);
  auto scans = makeDomain();
  EXPECT_FALSE(scans->migrateScans());
  EXPECT_NE(diagnostics().find("There are no scan configurations to migrate"), std::string::npos);
}

}  // namespace
