// What each clean task does and answers, against the clean daemon's stand-in
// (a real process that really cleans, moves and deletes below the sandbox
// root), with the scan daemon's in-process scan client over our engine and
// its test set judging the real files, first and after every change.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/scandefinition/ScanOptions.h"
#include "foundation/threat/ThreatDetail.h"
#include "platform/core/SystemPath.h"
#include "platform/runloop/SerialQueue.h"
#include "scanserver/adapter/QaviAdapter.h"
#include "scanserver/cleanclient/CleanClientTestSupport.h"
#include "scanserver/cleanclient/QMECleanClient.h"
#include "scanserver/session/QMEScanClient.h"
#include "testing/enginefixture/EngineFixture.h"

using namespace cleanclienttest;
using platform::Dictionary;
using platform::Value;
namespace fs = std::filesystem;
namespace opt = foundation;
using Lines = std::vector<std::string>;

namespace {

// A file that cannot be opened reads as an empty string.
std::string readAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// No record and a record without codes both give an empty list, so tests that care about the
// difference check `has_value` separately.
std::vector<std::uint32_t> actionsOf(const std::optional<Dictionary>& record) {
  if (!record) return {};
  return foundation::ThreatActionCodes(*record).value_or(std::vector<std::uint32_t>{});
}

// A missing record, a missing key and a false value all answer false.
bool flag(const std::optional<Dictionary>& record, std::string_view key) {
  const Value* value = record ? record->find(key) : nullptr;
  return value && value->boolValue();
}

// Tests write a marked file with `infected`, take its record with `scanned`, hand both to `run`
// and compare the reply with the state of the disk. `requestKinds` then shows what the clean
// daemon was really asked to do.
class CleanTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIns.cleand);
    // The engine and its test set have to be in place before the context below loads the threat
    // data.
    enginefixture::installEngine(standIns.root);
    enginefixture::installTestSet(standIns.root);
    // The start-up's context loads the threat data every later one uses.
    ASSERT_EQ(ic_qavi_init(&first, 1, nullptr), QAVI_S_OK);
    // As the scan daemon does at start-up: its clean clients rescan in process.
    QMEScanClient::registerWithCleanClients(timers.loop());
    fs::create_directories(home());
    fs::create_directories(moveFolder());
  }
  void TearDown() override {
    // The registration is one static object for the whole process, so it would outlive this
    // fixture and the timer queue whose loop it was made with.
    cleanclient::registerScanClientFactory(nullptr);
    ic_qavi_destroy(&first);
  }

  fs::path home() const { return platform::systemPath("/Users/alice"); }
  fs::path moveFolder() const { return platform::systemPath("/Users/Shared/Infected"); }
  cleand::CleanDaemonProcess& cleand() { return *standIns.cleand; }

  std::string infected(const std::string& name, std::string_view marker, const fs::path& folder = {}) {
    const fs::path path = (folder.empty() ? home() : folder) / name;
    // The stream is a temporary that closes at the end of this statement, so the content is on
    // disk before the path is returned and scanned.
    std::ofstream(path, std::ios::binary) << "header " << marker << " trailer";
    return path.string();
  }
  // The record a scan of the file gives (potentially unwanted applications included).
  Dictionary scanned(const std::string& path) {
    // A new client for each call, so the verdict reflects the file as it is at that moment; a scan
    // that gives nothing becomes an empty record.
    QMEScanClient client(timers.loop());
    client.configure(kRescanConfiguration);
    return client.scan(path).value_or(Dictionary{});
  }

  Dictionary config(std::string_view action, std::string_view failed = {}) const {
    // The folder is given with a trailing slash on purpose of form only: the move test expects the
    // daemon to receive it without one.
    Dictionary c{{std::string(opt::scanThreatAction), Value(action)},
                 {std::string(opt::scanThreatMoveFolder), Value(moveFolder().string() + "/")}};
    // Leaving the key out means that no action after a failed clean is configured.
    if (!failed.empty()) c.set(opt::scanThreatCleanupFailedAction, Value(failed));
    return c;
  }

  // Runs one result through a new clean client and answers its reply.
  Answer run(const Dictionary& cleanConfig, const Dictionary& result, const std::string& path,
             const Dictionary& scanConfig = kRescanConfiguration) {
    QMECleanClient::Makers makers;
    makers.cleanProxy = [] { return makeProxy(); };
    auto client = QMECleanClient::create({}, cleanConfig, scanConfig, std::move(makers));
    auto replies = Replies::create();
    client->add(result, path, replies->reply());
    // The reply comes after the work is done, so the tests can look at the files as soon as `run`
    // returns.
    EXPECT_TRUE(replies->waitFor(1, cleand()));
    return replies->last();
  }

  // The kinds of the clean daemon's requests so far.
  std::vector<std::string> requestKinds() {
    cleand().tell("sync");
    std::vector<std::string> kinds;
    for (const std::string& line : cleand().requests()) {
      // The kind is the second word: in a line such as "7 move /a /b" the first blank is at 1 and
      // the next at 6, so four characters from position 2 give "move".
      const auto blank = line.find(' ');
      kinds.push_back(line.substr(blank + 1, line.find(' ', blank + 1) - blank - 1));
    }
    return kinds;
  }

  // Includes potentially unwanted applications, as `scanned` does, so a rescan judges a file by
  // the same settings as the first scan.
  static inline const Dictionary kRescanConfiguration{{"pua", Value(true)}};

  StandIns standIns;
  platform::SerialQueue timers{"main"};
  scanning_context first;
};

TEST_F(CleanTaskTest, ReportOnlyNamesTheThreatAndOnAccessTellsThatAccessWasDenied) {
  const std::string threat = infected("threat", enginefixture::kThreatMarker);
  const std::string pua = infected("pua", enginefixture::kPuaMarker);
  const Dictionary onAccess{{"onaccess", Value(true)}, {"pua", Value(true)}};
  struct Case {
    const char* name;
    Dictionary result;
    std::string path;
    Dictionary scanConfig;
    Lines lines;
  };
  // The denied line depends on the "onaccess" key being present, not on its value: the third case
  // sets it to false and still gets the line, while the first has no such key. An issue gets its
  // own wording and no denied line even on access.
  const std::vector<Case> cases = {
      {"threat", scanned(threat), threat, {}, {"Threat: 'Quarix-Test-Threat' detected in '" + threat + "'"}},
      {"threat on access",
       scanned(threat),
       threat,
       onAccess,
       {"Threat: 'Quarix-Test-Threat' detected in '" + threat + "'", "Access to the file denied"}},
      {"the preset's key alone counts",
       scanned(threat),
       threat,
       {{"onaccess", Value(false)}, {"pua", Value(true)}},
       {"Threat: 'Quarix-Test-Threat' detected in '" + threat + "'", "Access to the file denied"}},
      {"PUA on access",
       scanned(pua),
       pua,
       onAccess,
       {"PUA: 'PUA.Adware.QuarixTest' (Adware) detected in '" + pua + "'", "Access to the file denied"}},
      {"issue on access",
       issueRecord(3, "scan timeout"),
       threat,
       onAccess,
       {"Issue: 'scan timeout' detected in '" + threat + "'"}},
  };
  for (const Case& c : cases) {
    const Answer answer = run(config(opt::scanThreatActionLog), c.result, c.path, c.scanConfig);
    EXPECT_EQ(answer.lines, c.lines) << c.name;
    // Reporting changes nothing in the record except for adding "Actions" = [0].
    Dictionary expected = c.result;
    expected.set(opt::QUMThreatActions, Value(platform::Array{Value(0)}));
    EXPECT_EQ(answer.record, expected) << c.name;
    EXPECT_EQ(answer.path, c.path) << c.name;
  }
  // None of the five results may cause a request to the clean daemon.
  EXPECT_EQ(requestKinds(), std::vector<std::string>{});
}

TEST_F(CleanTaskTest, ADeletedFileLeavesOnlyTheActionAndAFailedDeleteKeepsTheRecord) {
  const std::string path = infected("threat", enginefixture::kThreatMarker);
  const Dictionary result = scanned(path);
  const Answer deleted = run(config(opt::scanThreatActionDelete), result, path);
  EXPECT_FALSE(fs::exists(path));
  // The record is reduced to its action code, yet the lines expected below still name the threat
  // because they were built earlier.
  EXPECT_EQ(deleted.record, (Dictionary{{"Actions", Value(platform::Array{Value(3)})}}));
  EXPECT_EQ(deleted.lines,
            (Lines{"Threat: 'Quarix-Test-Threat' detected in '" + path + "'", "Deleted threat"}));
  EXPECT_EQ(deleted.path, path);

  // The file is already gone, so the old record is handed over again and the daemon is told to
  // answer with an error.
  ASSERT_TRUE(cleand().tell("delete error"));
  const Answer failed = run(config(opt::scanThreatActionDelete), result, path);
  EXPECT_EQ(actionsOf(failed.record), std::vector<std::uint32_t>{7});
  // Everything from the scan survives a failed delete; the one extra entry is "Actions".
  EXPECT_EQ(failed.record->size(), result.size() + 1);
  EXPECT_EQ(failed.lines,
            (Lines{"Threat: 'Quarix-Test-Threat' detected in '" + path + "'", "Issue deleting threat"}));
}

TEST_F(CleanTaskTest, AMovedFileIsRescannedInTheMoveFolder) {
  // This marker gives a threat the engine can clean, so the rescan carries the clean-up data that
  // makes the move task adopt its record.
  const std::string path = infected("threat", enginefixture::kDisinfectMarker);
  const std::string moved = (moveFolder() / "threat").string();
  const Answer answer = run(config(opt::scanThreatActionMove), scanned(path), path);
  EXPECT_FALSE(fs::exists(path));
  ASSERT_TRUE(fs::exists(moved));
  EXPECT_EQ(answer.path, moved);
  EXPECT_EQ(answer.lines, (Lines{"Threat: 'Quarix-Test-Disinfectable' detected in '" + path + "'",
                                 "Moved threat to " + moved}));
  // The rescan's record, with its clean-up data for the new place.
  Dictionary expected = scanned(moved);
  // The move task adds these two entries after adopting the rescan's record, so a plain scan of
  // the moved file lacks them.
  expected.set("OriginalPath", Value(path));
  expected.set("Actions", Value(platform::Array{Value(2)}));
  EXPECT_EQ(answer.record, expected);
  EXPECT_EQ(cleand().waitForRequest(1), "move " + path + " " + moveFolder().string());
}

TEST_F(CleanTaskTest, MovesThatDoNotHappenOrAreAnsweredWithoutADestination) {
  struct Case {
    const char* name;
    const char* mode;
    bool inMoveFolder;
    std::uint32_t action;
    std::string outcome;
    bool moved;
  };
  // The first case leaves the daemon ready to move, so the refusal has to come from the task
  // itself. The second makes the task build the final path from the folder and file name. In the
  // third the file stays at its old path.
  const std::vector<Case> cases = {
      {"already in the move folder", "move perform", true, 0, "Not moving threat already in move destination",
       false},
      {"no destination in the answer", "move perform nodestination", false, 2, "Moved threat to ", true},
      {"the move fails", "move error", false, 6, "Issue moving threat to folder", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(cleand().tell(c.mode));
    // The case name is part of the file name, so files left in the move folder by one case cannot
    // be mistaken for those of another.
    const std::string name = std::string("file ") + c.name;
    const std::string path =
        infected(name, enginefixture::kThreatMarker, c.inMoveFolder ? moveFolder() : home());
    const std::string target = (moveFolder() / name).string();
    const Answer answer = run(config(opt::scanThreatActionMove), scanned(path), path);
    EXPECT_EQ(actionsOf(answer.record), std::vector<std::uint32_t>{c.action}) << c.name;
    ASSERT_TRUE(answer.lines && answer.lines->size() == 2) << c.name;
    // The expected text of a successful move ends in "to " and is completed with the target path,
    // which is known only here.
    EXPECT_EQ((*answer.lines)[1], c.outcome + (c.moved ? target : "")) << c.name;
    EXPECT_EQ(answer.path, c.moved ? target : path) << c.name;
    // In the first case the target is the source file itself, so it exists although nothing was
    // moved.
    EXPECT_EQ(fs::exists(target), c.moved || c.inMoveFolder) << c.name;
  }
  EXPECT_EQ(requestKinds(), (std::vector<std::string>{"move", "move"})) << "none for the file already there";
}

TEST_F(CleanTaskTest, CleaningOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> modes;
    std::string_view marker;
    std::string_view failed;
    // The codes used here are 1 for cleaned up, 3 for deleted, 4 for clean-up not available and 5
    // for a failed clean.
    std::vector<std::uint32_t> actions;  // empty: no record
    Lines outcome;                       // the lines after the threat line
    std::vector<std::string_view> flagsSet;
    bool markerLeft;
  };
  // "succeed" reports success but leaves the file alone, so the marker remains in the restart and
  // full scan cases, which end before any rescan. A plain failure keeps the disinfectable flag
  // because no follow-up replaces the record. With a follow-up, a failed delete turns its own code
  // 7 into 5, while a delete that worked keeps 3.
  const std::vector<Case> cases = {
      {"cleaned, the rescan finds it clean",
       {"clean perform"},
       enginefixture::kDisinfectMarker,
       {},
       {},
       {"Cleaned up threat"},
       {},
       false},
      {"cleaned, restart required",
       {"clean succeed reboot"},
       enginefixture::kDisinfectMarker,
       {},
       {1},
       {"Cleaned up threat", "Computer restart required to complete cleanup"},
       {opt::QUMThreatIsRebootRequired},
       true},
      {"cleaned, full scan required",
       {"clean succeed fullscan"},
       enginefixture::kDisinfectMarker,
       {},
       {1},
       {"Cleaned up threat", "Scan of local drives required to complete cleanup"},
       {opt::QUMThreatIsFullScanRequired},
       true},
      {"the engine cannot clean it",
       {"clean perform"},
       enginefixture::kThreatMarker,
       {},
       {4},
       {"Clean up not available for this threat"},
       {opt::QUMThreatIsManualCleanupRequired},
       true},
      {"cleaning fails",
       {"clean fail"},
       enginefixture::kDisinfectMarker,
       {},
       {5},
       {"Failed to clean up threat"},
       {opt::QUMThreatIsManualCleanupRequired, opt::QUMThreatIsDisinfectable},
       true},
      {"cleaning fails, then the delete fails",
       {"clean fail", "delete error"},
       enginefixture::kDisinfectMarker,
       opt::scanThreatActionDelete,
       {5},
       {"Failed to clean up threat", "Issue deleting threat"},
       {opt::QUMThreatIsManualCleanupRequired},
       true},
      {"cleaning answers an error, then the delete",
       {"clean error", "delete perform"},
       enginefixture::kDisinfectMarker,
       opt::scanThreatActionDelete,
       {3},
       {"Failed to clean up threat", "Deleted threat"},
       {opt::QUMThreatIsManualCleanupRequired},
       false},
  };
  for (const Case& c : cases) {
    for (const std::string& mode : c.modes) ASSERT_TRUE(cleand().tell(mode)) << c.name;
    const std::string path = infected(std::string("file ") + c.name, c.marker);
    const Dictionary result = scanned(path);
    const Answer answer = run(config(opt::scanThreatActionCleanup, c.failed), result, path);
    // The first line is built from the record as it was before cleaning, since the answer may come
    // back without one.
    Lines lines{"Threat: '" + result.find("ScanThreat")->stringValue() + "' detected in '" + path + "'"};
    lines.insert(lines.end(), c.outcome.begin(), c.outcome.end());
    EXPECT_EQ(answer.lines, lines) << c.name;
    EXPECT_EQ(answer.record.has_value(), !c.actions.empty()) << c.name;
    EXPECT_EQ(actionsOf(answer.record), c.actions) << c.name;
    // Only flags that must be true are listed; others may be set without failing the case.
    for (std::string_view key : c.flagsSet) EXPECT_TRUE(flag(answer.record, key)) << c.name << " " << key;
    EXPECT_EQ(answer.path, path) << c.name;
    // False covers two endings: the file is still there but cleaned, or it has been deleted.
    EXPECT_EQ(fs::exists(path) && readAll(path).find(c.marker) != std::string::npos, c.markerLeft) << c.name;
    // One daemon serves all cases, so each mode is put back by its first word: "clean fail"
    // becomes "clean perform" and "delete error" becomes "delete perform".
    for (const std::string& mode : c.modes)
      ASSERT_TRUE(cleand().tell(mode.substr(0, mode.find(' ')) + " perform"));
  }
}

TEST_F(CleanTaskTest, AFailedCleanFollowedByAMoveAnswersTheMovesRecordAndNewPath) {
  ASSERT_TRUE(cleand().tell("clean fail"));
  const std::string path = infected("threat", enginefixture::kDisinfectMarker);
  const std::string moved = (moveFolder() / "threat").string();
  const Answer answer =
      run(config(opt::scanThreatActionCleanup, opt::scanThreatActionMove), scanned(path), path);
  // The threat line keeps the old path because the combined outcome is set before the task takes
  // over the new one.
  EXPECT_EQ(answer.lines, (Lines{"Threat: 'Quarix-Test-Disinfectable' detected in '" + path + "'",
                                 "Failed to clean up threat", "Moved threat to " + moved}));
  EXPECT_EQ(answer.path, moved);
  // The move's code 2 stands, as the file did leave its place; only a refused or failed follow-up
  // is turned back into a failed clean.
  EXPECT_EQ(actionsOf(answer.record), std::vector<std::uint32_t>{2});
  // The flag is added to the move's record afterwards, so it appears beside the "OriginalPath"
  // entry that the move task wrote.
  EXPECT_TRUE(flag(answer.record, opt::QUMThreatIsManualCleanupRequired));
  EXPECT_EQ(answer.record->find("OriginalPath")->stringValue(), path);
  EXPECT_TRUE(fs::exists(moved));
  EXPECT_EQ(requestKinds(), (std::vector<std::string>{"clean", "move"}));
}

TEST_F(CleanTaskTest, ADaemonThatKeepsReportingSuccessWhileTheFileStaysInfectedIsAskedNinetyNineTimes) {
  // Each round therefore gets a success from the daemon and a threat from the rescan, which keeps
  // the loop going up to its limit.
  ASSERT_TRUE(cleand().tell("clean succeed"));  // success, the file untouched
  const std::string path = infected("threat", enginefixture::kDisinfectMarker);
  const Answer answer =
      run(config(opt::scanThreatActionCleanup, opt::scanThreatActionDelete), scanned(path), path);
  // The hundredth pass gives up before sending anything, which leaves 99 clean requests followed
  // by the single delete.
  std::vector<std::string> expected(99, "clean");
  expected.push_back("delete");
  EXPECT_EQ(requestKinds(), expected);
  // The "Cleaned up threat" outcomes of the earlier rounds are gone, because each new outcome
  // replaces the previous one and its lines.
  EXPECT_EQ(answer.lines, (Lines{"Threat: 'Quarix-Test-Disinfectable' detected in '" + path + "'",
                                 "Failed to clean up threat", "Deleted threat"}));
  // The delete's code replaces the 5 that was set when the rounds ran out.
  EXPECT_EQ(actionsOf(answer.record), std::vector<std::uint32_t>{3});
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
