// How an older scan file becomes a scan definition.

#include "configd/scans/OlderScanDefinition.h"

#include <gtest/gtest.h>

#include "configd/scans/QMEScansPreferences.h"
#include "foundation/scandefinition/ScanOptions.h"

using configd::scans::parseOlderScheduleTime;
using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Runs the parser directly over accepted and rejected texts, with both clocks, optional seconds,
// surrounding spaces and the edges of each range.
TEST(OlderScanDefinition, ScheduleTimesAreClockTextsAndAnythingElseIsSkipped) {
  struct Case {
    const char* text;
    // Hour and minute on the 24-hour clock; nullopt where the text has to be rejected.
    std::optional<std::pair<unsigned, unsigned>> expected;
  };
  // The rejected texts fail at different steps: "24:00" at the 24-hour limit, "13:00 PM" and "0:30
  // AM" at the 12-hour range, "9:3" for a one-digit minute, and "9:30 in the evening" because the
  // remainder is neither AM nor PM.
  const Case cases[] = {
      {"9:30", {{9, 30}}},
      {"09:05", {{9, 5}}},
      {"23:59:59", {{23, 59}}},
      {"0:00", {{0, 0}}},
      {" 7:15 ", {{7, 15}}},
      {"9:30 PM", {{21, 30}}},
      {"9:30pm", {{21, 30}}},
      {"12:05 am", {{0, 5}}},
      {"12:45:10 PM", {{12, 45}}},
      {"1:00 AM", {{1, 0}}},
      {"24:00", std::nullopt},
      {"9:60", std::nullopt},
      {"13:00 PM", std::nullopt},
      {"0:30 AM", std::nullopt},
      {"9:3", std::nullopt},
      {"9:30:5", std::nullopt},
      {"930", std::nullopt},
      {"tomorrow at noon", std::nullopt},
      {"9:30 in the evening", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto time = parseOlderScheduleTime(c.text);
    // This has to be an ASSERT: once both sides agree, a parsed time guarantees that the expected
    // pair may be dereferenced below.
    ASSERT_EQ(time.has_value(), c.expected.has_value());
    if (time) {
      EXPECT_EQ(time->hour, c.expected->first);
      EXPECT_EQ(time->minute, c.expected->second);
    }
  }
}

// Builds an older scan for each row and compares the complete options. The rows cover each letter
// in one case or the other, texts and types that fall back to logging, and disinfection, which
// moves the mapped action to the clean-up-failed key.
TEST(OlderScanDefinition, ThreatActionsFollowTheFileActionAndDisinfection) {
  struct Case {
    const char* name;
    Value fileAction;
    bool disinfect;
    Value destination;
    // The expected actions are written out as literal text, so a changed value of the foundation
    // constants fails here.
    const char* threatAction;
    const char* cleanupFailedAction;  // nullptr: not set
    const char* moveFolder;           // nullptr: not set
  };
  const Case cases[] = {
      {"delete", Value("D"), false, Value(), "scanThreatActionDelete", nullptr, nullptr},
      {"move_lower_case", Value("m"), false, Value("/quarantine/"), "scanThreatActionMove", nullptr,
       "/quarantine/"},
      {"move_blank_folder", Value("M"), false, Value("  "), "scanThreatActionMove", nullptr,
       "/Users/Shared/Infected/"},
      {"clean", Value("c"), false, Value(), "scanThreatActionCleanup", nullptr, nullptr},
      {"other_text_logs", Value("X"), false, Value(), "scanThreatActionLog", nullptr, nullptr},
      {"whole_word_logs", Value("Move"), false, Value(), "scanThreatActionLog", nullptr, nullptr},
      {"missing_logs", Value(), false, Value(), "scanThreatActionLog", nullptr, nullptr},
      {"number_logs", Value(1), false, Value(), "scanThreatActionLog", nullptr, nullptr},
      {"disinfect_then_move", Value("m"), true, Value(), "scanThreatActionCleanup", "scanThreatActionMove",
       "/Users/Shared/Infected/"},
      {"disinfect_then_delete", Value("d"), true, Value(), "scanThreatActionCleanup",
       "scanThreatActionDelete", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dictionary threats;
    // A null in the table means that the key is left out altogether, so "missing_logs" tests an
    // absent fileAction and not a stored null.
    if (!c.fileAction.isNull()) threats.set("fileAction", c.fileAction);
    if (!c.destination.isNull()) threats.set("destination", c.destination);
    Dictionary actions{
        {"disinfect", Value(c.disinfect)}, {"puaRemoval", Value(true)}, {"Threats", Value(threats)}};
    // The name is needed for a scan to come out at all. "pua" is left out of the options, which is
    // why scanOptionPUA is expected to be false.
    Dictionary older{{"Name", Value("Weekly")},
                     {"ScanActions", Value(actions)},
                     {"ScanOptions", Value(Dictionary{{"archives", Value(true)}})}};
    auto scan = QMEScansPreferences::createScanObjectWithIdentifier("S", 501, older);
    ASSERT_TRUE(scan);
    ASSERT_TRUE(scan->scanOptions());
    const Dictionary& options = *scan->scanOptions();
    Dictionary expected{{"scanOptionArchive", Value(true)},
                        {"scanOptionPUA", Value(false)},
                        {"scanOptionRemovePUA", Value(true)}};
    if (c.cleanupFailedAction) {
      expected.set("scanThreatAction", Value(c.threatAction));
      expected.set("scanThreatCleanupFailedAction", Value(c.cleanupFailedAction));
    } else {
      expected.set("scanThreatAction", Value(c.threatAction));
    }
    // A null moveFolder leaves the key out of the expected dictionary, so a folder set for a
    // delete, clean-up or log action fails the comparison.
    if (c.moveFolder) expected.set("scanThreatMoveFolder", Value(c.moveFolder));
    EXPECT_EQ(options, expected);
  }
}

// One full file checks that each kind of value arrives, with unusable elements mixed into the
// lists; then sparse files with just a name and perhaps a group show the group table and the
// fallbacks.
TEST(OlderScanDefinition, EveryKeyIsTakenOverFromTheDefaultScan) {
  const platform::Date lastRun = platform::Date{700000000};
  Dictionary older{
      {"Name", Value("Documents")},
      {"Group", Value("GroupID: C User Scan Identifier")},
      {"ScopeLocalVolumes", Value(true)},
      {"ScanItems",
       Value(Array{Value(Dictionary{{"ScanItemPath", Value("/home/a/Documents")}}), Value("not a dictionary"),
                   Value(Dictionary{{"ScanItemPath", Value("/srv")}})})},
      {"ScanExcludedItems", Value(Array{Value("/home/a/Documents/cache"), Value(3)})},
      {"ScheduleEnabled", Value(true)},
      {"ScheduleLastRunDate", Value(lastRun)},
      {"ScheduleDays", Value(Array{Value("monday"), Value("Friday"), Value("sunday")})},
      {"ScheduleTimes", Value(Array{Value("9:30"), Value("  "), Value("next week"), Value("6:15 PM")})},
  };
  auto scan = QMEScansPreferences::createScanObjectWithIdentifier("ID-1", 501, older);
  ASSERT_TRUE(scan);
  EXPECT_EQ(scan->scanIdentifier(), "ID-1");
  EXPECT_EQ(scan->scanOwnerUID(), 501u);
  EXPECT_EQ(scan->scanName(), "Documents");
  // The user group's number. The values used here, 1, 2, 4, 8, 16 and 32, are separate bits.
  EXPECT_EQ(scan->scanGroupType(), 4u);
  EXPECT_TRUE(scan->allLocalVolumes());
  // The plain string between the two dictionaries is gone, and the order of the rest is kept. In
  // the same way the number 3 is missing from the exclusions.
  EXPECT_EQ(scan->allScanItems(), (std::vector<std::string>{"/home/a/Documents", "/srv"}));
  EXPECT_EQ(scan->allExclusionItems(), (std::vector<std::string>{"/home/a/Documents/cache"}));
  const auto& schedule = *scan->scanSchedule();
  EXPECT_TRUE(schedule.scanScheduleEnabled());
  EXPECT_EQ(schedule.scanLastScanned(), lastRun);
  // Only the lower-case names count.
  Dictionary days;
  for (const std::string& day : foundation::ScanSchedule::weekdayNames()) {
    // All seven names are expected, with false for the days not switched on. "Friday" was listed
    // with a capital and stays false.
    days.set(day, Value(day == "Sunday" || day == "Monday"));
  }
  EXPECT_EQ(schedule.days(), days);
  // Four texts were given; the blank one and "next week" are skipped. The size is asserted because
  // the next lines index the list.
  ASSERT_EQ(schedule.times().size(), 2u);
  EXPECT_EQ(schedule.times()[0]->description(), "09:30:00");
  EXPECT_EQ(schedule.times()[1]->description(), "18:15:00");

  // The group table, and what a sparse file leaves at its defaults.
  const std::pair<Value, uint64_t> groups[] = {
      {Value("GroupID: A Predefined Scan Identifier"), 1},
      {Value("GroupID: B System Scan Identifier"), 2},
      {Value("GroupID: D Finder Scan Identifier"), 8},
      {Value("GroupID: E Quarantined Items Scan Identifier"), 16},
      {Value("GroupID: F Full System Scan Identifier"), 32},
      {Value("GroupID: Z"), 2},
      {Value(4), 2},
      {Value(), 2},
  };
  // Unknown text, a number and an absent group all give 2. Value(4) shows that a number is not
  // read as a group type, even though 4 is the user group's.
  for (const auto& [group, type] : groups) {
    Dictionary sparse{{"Name", Value("Sparse")}};
    if (!group.isNull()) sparse.set("Group", group);
    auto plain = QMEScansPreferences::createScanObjectWithIdentifier("ID-2", 0, sparse);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->scanGroupType(), type) << group.stringValue();
    EXPECT_FALSE(plain->allLocalVolumes());
    // With no lists in the file, the scan ends up with no items and no times.
    EXPECT_TRUE(plain->scanItems().empty());
    EXPECT_FALSE(plain->scanSchedule()->scanScheduleEnabled());
    EXPECT_TRUE(plain->scanSchedule()->times().empty());
  }
}

// The identifier is present in each file, so the name alone decides. The number 5 counts as blank
// because it is not a string, and " \n" because it is white space throughout.
TEST(OlderScanDefinition, ABlankNameGivesNoScan) {
  for (const Value& name : {Value(), Value(""), Value(" \n"), Value(5)}) {
    Dictionary older{{"Identifier", Value("X")}};
    // The null row leaves the key out, which tests a file without any name.
    if (!name.isNull()) older.set("Name", name);
    EXPECT_FALSE(QMEScansPreferences::createScanObjectWithIdentifier("X", 0, older)) << name.stringValue();
  }
}

}  // namespace
