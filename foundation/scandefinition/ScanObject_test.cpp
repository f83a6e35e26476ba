/*
 * Checks that scan definitions survive their archive, reject wrong content and describe themselves
 * as expected. Most archive cases build a definition, pass it through the archiver and compare the
 * decoded copy property by property. Where the stored form itself matters, the case works on the
 * archive's plist, either reading its object table or swapping values in it before decoding. The
 * remaining cases need no archive and cover validity, group names, factories, run state, delegate
 * answers and the text form.
 */
#include "foundation/scandefinition/ScanObject.h"

#include <gtest/gtest.h>

#include <set>

#include "platform/archive/KeyedArchiver.h"
#include "platform/system/Calendar.h"
#include "testing/testkit/SandboxRoot.h"

namespace {
using namespace foundation;
using platform::Value;

// Uses EXPECT plus an explicit return because GoogleTest's fatal ASSERT macros only work in
// functions returning void. Callers stop on the null pointer with their own ASSERT_TRUE.
std::shared_ptr<ScanObject> roundTrip(const ScanObject& scan) {
  auto data = scanObjectArchive(scan);
  EXPECT_TRUE(data);
  if (!data) return nullptr;
  return scanObjectFromArchive(*data);
}

TEST(ScanObject, DefaultScanSurvivesTheArchive) {
  auto scan = ScanObject::defaultScan();
  // Both values differ from their initial state, so the checks at the end would notice if run
  // state reached the archive.
  scan->setScanning(true);
  scan->setThreatsFound(3);
  auto back = roundTrip(*scan);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->scanIdentifier(), ScanObject::defaultScanIdentifier());
  EXPECT_EQ(back->scanName(), "Scan This Mac");
  EXPECT_EQ(back->scanLogPath(), "");
  EXPECT_EQ(back->scanGroupType(), 1u);
  EXPECT_TRUE(back->allLocalVolumes());
  EXPECT_EQ(back->allScanItems(), std::vector<std::string>{"/"});
  EXPECT_TRUE(back->scanExclusions().empty());
  ASSERT_TRUE(back->scanOptions());
  EXPECT_EQ(*back->scanOptions(), ScanObject::defaultOptions());
  EXPECT_EQ(back->scanOptions()->size(), 6u);
  ASSERT_TRUE(back->scanSchedule());
  EXPECT_FALSE(back->scanSchedule()->scanScheduleEnabled());
  EXPECT_EQ(back->scanSchedule()->days().size(), 7u);
  // All seven days are present but off; the loop prints the day's name if one is not.
  for (const auto& [day, value] : back->scanSchedule()->days()) EXPECT_EQ(value, Value(false)) << day;
  EXPECT_TRUE(back->scanSchedule()->times().empty());
  EXPECT_FALSE(back->scanSchedule()->scanLastScanned());
  // Run state is never stored.
  EXPECT_FALSE(back->scanning());
  EXPECT_EQ(back->threatsFound(), 0u);
  EXPECT_FALSE(back->isScanRunning());
}

TEST(ScanObject, ArchiveRecordsTheClassNamesAndKeyOrder) {
  auto scan = ScanObject::make();
  // One item and one time are added so that all four scan classes occur in the archive; empty
  // lists would leave ScanItem and ScanScheduleTime out.
  scan->scanItems().push_back(ScanItem::make("/Users"));
  scan->scanSchedule()->times().push_back(ScanScheduleTime::make(1, 2));
  Value plist = platform::KeyedArchiver::archivedPlist(*scan);
  std::set<std::string> classes;
  const platform::Dictionary* record = nullptr;
  // A keyed archive keeps its objects in one flat table: class entries carry "$classname", and the
  // definition is recognized by its "identifier" key.
  for (const Value& object : plist.find("$objects")->arrayValue()) {
    if (const Value* name = object.find("$classname")) classes.insert(name->stringValue());
    if (object.find("identifier")) record = object.asDictionary();
  }
  for (const char* name : {"ScanObject", "ScanItem", "ScanSchedule", "ScanScheduleTime"}) {
    EXPECT_TRUE(classes.count(name)) << name;
  }
  ASSERT_TRUE(record);
  std::vector<std::string> keys;
  for (const auto& key : record->keys()) {
    // "$class" is the archiver's own link to the class entry, not a key written by
    // encodeWithCoder.
    if (key != "$class") keys.push_back(key);
  }
  // The vectors are compared in order, so reordering the encode calls fails this case even if the
  // set of keys stays the same.
  EXPECT_EQ(keys, (std::vector<std::string>{"identifier", "name", "logpath", "group", "owner", "localvolumes",
                                            "items", "exclusions", "schedule", "options"}));
  EXPECT_TRUE(record->find("group")->asInteger());
  EXPECT_TRUE(record->find("localvolumes")->isBool());
}

TEST(ScanObject, ScheduleAcrossDaylightSavingSurvivesTheArchive) {
  testkit::ScopedEnv tz("TZ", "Europe/Berlin");
  // Makes the C library read the changed TZ variable before local times are computed.
  tzset();
  auto scan = ScanObject::make();
  scan->setScanOwnerUID(501);
  scan->setScanLogPath("/Library/Logs/scan.log");
  scan->scanExclusions().push_back(ScanItem::make("/Volumes"));
  auto& schedule = *scan->scanSchedule();
  schedule.setScanScheduleEnabled(true);
  schedule.days().set("Saturday", true);
  // The run is due at 22:00 and the clock below stands at 23:00 on a Saturday, so this week's slot
  // has passed and the next one is a week later.
  schedule.times().push_back(ScanScheduleTime::make(22, 0));
  platform::LocalTimeParts saturday;  // the evening before the autumn change
  saturday.year = 2025;
  saturday.month = 10;
  saturday.day = 25;
  saturday.hour = 23;
  platform::Date now = platform::Date::fromUnixTime(static_cast<double>(*platform::makeLocalTime(saturday)));
  schedule.setScanLastScanned(now);

  auto back = roundTrip(*scan);
  ASSERT_TRUE(back && back->scanSchedule());
  EXPECT_EQ(back->scanOwnerUID(), 501u);
  EXPECT_EQ(back->scanLogPath(), "/Library/Logs/scan.log");
  EXPECT_EQ(back->allExclusionItems(), std::vector<std::string>{"/Volumes"});
  EXPECT_TRUE(back->scanSchedule()->scanScheduleEnabled());
  EXPECT_EQ(back->scanSchedule()->scanLastScanned(), now);
  auto next = back->scanSchedule()->nextExecutionDate(now);
  ASSERT_TRUE(next);
  auto parts = platform::localTime(static_cast<std::time_t>(next->unixTime()));
  EXPECT_EQ(parts.month, 11);
  EXPECT_EQ(parts.day, 1);
  // Clocks go back one hour in between, so the two Saturday slots at 22:00 lie 169 hours, or
  // 608,400 s, apart.
  EXPECT_EQ(parts.hour, 22);  // not 21:00, as a week of 604,800 s would give
  EXPECT_EQ(parts.minute, 0);
  tzset();
}

// The ScanObject record of an archive plist.
platform::Dictionary& objectRecord(Value& plist) {
  // Iterates by reference and returns a reference into the plist, so edits through it change the
  // archive that is decoded afterwards.
  for (Value& object : *plist.find("$objects")->asArray()) {
    if (object.find("identifier")) return *object.asDictionary();
  }
  // A reference cannot signal "not found", so the exception ends the test instead.
  throw std::runtime_error("no ScanObject record");
}

TEST(ScanObject, KeysOfTheWrongClassDecodeAsMissing) {
  auto scan = ScanObject::defaultScan();
  Value plist = platform::KeyedArchiver::archivedPlist(*scan);
  platform::Dictionary& record = objectRecord(plist);
  // These copies are taken before any key is overwritten; reading "schedule" or "items" later
  // would pick up the swapped values.
  Value schedule = *record.find("schedule");
  Value options = *record.find("options");
  Value items = *record.find("items");
  record.set("name", schedule);     // a ScanSchedule where a string belongs
  record.set("schedule", items);    // an array where a ScanSchedule belongs
  record.set("items", options);     // a dictionary where an array belongs
  record.set("exclusions", items);  // stays correct
  // Decodes the edited plist directly, without turning it into bytes first. The cast gives null if
  // the root is of another class.
  auto back = std::dynamic_pointer_cast<ScanObject>(
      platform::KeyedUnarchiver::unarchivedRoot(plist, scanArchiveClasses()));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->scanName());
  EXPECT_FALSE(back->scanSchedule());
  EXPECT_TRUE(back->scanItems().empty());
  // The exclusions now hold the value of the original items key, hence the default scan's "/".
  EXPECT_EQ(back->allExclusionItems(), std::vector<std::string>{"/"});
  EXPECT_EQ(back->scanIdentifier(), scan->scanIdentifier());
  EXPECT_EQ(back->scanGroupType(), 1u);
  EXPECT_TRUE(back->allLocalVolumes());
  // The options key still decodes although "items" now holds the same value.
  EXPECT_EQ(back->scanOptions(), ScanObject::defaultOptions());

  // The same plist is decoded a second time, so the swaps above still apply along with these
  // removals.
  record.erase("options");
  record.erase("owner");
  auto withoutOptions = std::dynamic_pointer_cast<ScanObject>(
      platform::KeyedUnarchiver::unarchivedRoot(plist, scanArchiveClasses()));
  ASSERT_TRUE(withoutOptions);
  EXPECT_FALSE(withoutOptions->scanOptions());  // not the defaults
  EXPECT_EQ(withoutOptions->scanOwnerUID(), 0u);
}

// Writes the same "identifier" key as a scan definition but under a class name that
// scanArchiveClasses does not list, so a matching key alone must not be enough.
class Foreign : public platform::Archivable {
 public:
  std::string archiveClassName() const override { return "ForeignObject"; }
  void encodeWithCoder(platform::KeyedArchiver& coder) const override {
    coder.encodeObject("identifier", Value("x"));
  }
};

TEST(ScanObject, ArchiveWhoseRootIsNoScanObjectGivesNothing) {
  // ScanItem is on the allowed list, so this root is refused for being the wrong class rather than
  // an unknown one.
  auto item = platform::KeyedArchiver::archivedData(*ScanItem::make("/"));
  ASSERT_TRUE(item);
  EXPECT_FALSE(scanObjectFromArchive(*item));
  auto foreign = platform::KeyedArchiver::archivedData(Foreign());
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(scanObjectFromArchive(*foreign));
  // A plain dictionary with a matching key has no custom class at all.
  auto plain = platform::KeyedArchiver::archivedData(Value(platform::Dictionary{{"identifier", "x"}}));
  ASSERT_TRUE(plain);
  EXPECT_FALSE(scanObjectFromArchive(*plain));
  // Starts with the binary plist header "bplist00" but has only three bytes after it, so parsing
  // must fail without a result.
  platform::Data garbage{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3};
  EXPECT_FALSE(scanObjectFromArchive(garbage));
}

TEST(ScanObject, ValidityAndGroupNames) {
  struct Case {
    uint64_t group;
    bool withItem;
    bool valid;
    const char* name;
  };
  // Group 3 is named after its lowest bit yet is invalid without items, because validity wants
  // exactly 1 or 2. Group 4 appears twice to show that one item makes it valid, and 64 has no name
  // in the table.
  const Case cases[] = {
      {0, false, false, "Unknown"},
      {1, false, true, "Predefined"},
      {2, false, true, "System"},
      {3, false, false, "Predefined"},
      {4, false, false, "User"},
      {4, true, true, "User"},
      {8, false, false, "FinderItem"},
      {12, false, false, "User"},
      {16, false, false, "QuarantineItem"},
      {32, false, false, "FullSystemScan"},
      {64, false, false, "Unknown"},
  };
  for (const auto& c : cases) {
    ScanObject scan;
    scan.setScanGroupType(c.group);
    if (c.withItem) scan.scanItems().push_back(ScanItem::make("/x"));
    EXPECT_EQ(scan.isScanValid(), c.valid) << c.group;
    EXPECT_EQ(scan.groupTypeDescription(), c.name) << c.group;
  }
}

TEST(ScanObject, FactoriesAndRunState) {
  auto a = ScanObject::finderItemScan(), b = ScanObject::finderItemScan();
  EXPECT_NE(a->scanIdentifier(), b->scanIdentifier());
  EXPECT_EQ(a->scanName(), "Finder Item Scan");
  EXPECT_EQ(a->scanGroupType(), 8u);
  EXPECT_TRUE(a->scanItems().empty());
  // The usual UUID text: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(a->scanIdentifier()->size(), 36u);

  ScanObject fresh;
  EXPECT_EQ(fresh.scanName(), "Unnamed Scan");
  EXPECT_EQ(fresh.scanOptions(), ScanObject::defaultOptions());
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // user name open.
  EXPECT_EQ(ScanObject::defaultScanIdentifier().rfind("Scan This Mac ~ ", 0), 0u);

  // Counting alone makes a scan running; it stays set below, so the abort flag is what turns the
  // answer to false.
  fresh.setCounting(true);
  EXPECT_TRUE(fresh.isScanRunning());
  fresh.setAborted(true);
  EXPECT_FALSE(fresh.isScanRunning());
  // Without a delegate both questions are answered with nothing.
  EXPECT_FALSE(fresh.iconForScan());
  EXPECT_FALSE(fresh.scopeForScan());

  // Overrides only the scope, so the icon still comes from the empty default of the protocol
  // class.
  struct Scope : ScanObjectDelegateProtocol {
    std::optional<std::string> scopeForScan(const ScanObject& scan) override { return *scan.scanName(); }
  };
  fresh.setDelegate(std::make_shared<Scope>());
  EXPECT_EQ(fresh.scopeForScan(), "Unnamed Scan");
  EXPECT_FALSE(fresh.iconForScan());
}

TEST(ScanObject, Descriptions) {
  ScanObject scan;
  scan.setScanIdentifier("ID");
  scan.setScanName("Mine");
  scan.setScanGroupType(4);
  scan.setScanLogPath("/tmp/log");
  scan.scanItems().push_back(ScanItem::make("/a"));
  // Replaces the six default options with one, which keeps the expected text short.
  scan.setScanOptions(platform::Dictionary{{"scanOptionPUA", true}});
  // The text form shows the group by name, the log path in quotes, item paths without quotes and
  // booleans as 0 or 1. Entries follow the order in which dictionaryRepresentation sets them,
  // since replacing a value keeps its place.
  EXPECT_EQ(scan.description(),
            "{identifier : ID,\n name : Mine,\n owner UID : 0,\n group type : User,\n options : "
            "{scanOptionPUA : 1},\n"
            " log path : '/tmp/log',\n all local volumes : 0,\n items : [/a],\n exclusions : [],\n"
            " schedule : {scan schedule : disabled}}");
  // The plain dictionary quotes the other way round: the log path is bare and the items are
  // quoted, and the group stays a number.
  platform::Dictionary plain = scan.dictionaryRepresentation();
  EXPECT_EQ(*plain.find("group type"), Value(4));
  EXPECT_EQ(*plain.find("log path"), Value("/tmp/log"));
  EXPECT_EQ(*plain.find("items"), Value(platform::Array{"'/a'"}));
  // A lone space counts as blank, so the key is dropped rather than stored with it.
  scan.setScanLogPath(" ");
  EXPECT_FALSE(scan.dictionaryRepresentation().contains("log path"));
}

}  // namespace
