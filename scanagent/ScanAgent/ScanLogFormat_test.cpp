// The text of a scan log: entries, the header's lines, the scan folder's name.
#include "scanagent/ScanAgent/ScanLogFormat.h"

#include <gtest/gtest.h>

#include "foundation/scandefinition/ScanItem.h"

namespace {

using platform::Dictionary;
using platform::Value;
using scanagent::scanLogEntry;
using scanagent::scanLogHeader;

// 25 characters long, which sets the indent expected of a dated entry's second line.
const std::string kTime = "2026-03-07 09:05:01 +0100";

// The second item has no path, so each header built from this scan also covers the "(null)" shown
// for a missing one.
std::shared_ptr<foundation::ScanObject> scanWith(std::optional<Dictionary> options) {
  auto scan = foundation::ScanObject::make();
  scan->setScanOptions(std::move(options));
  scan->setScanItems({foundation::ScanItem::make("/Users/a"), foundation::ScanItem::make()});
  return scan;
}

// A text that already ends in a line feed gets another one, dated or not, which is how the log
// comes by its empty lines. The last case puts the second text behind the length of the time plus
// one space.
TEST(ScanLogFormatTest, EntriesUndatedAndDated) {
  struct Case {
    std::vector<std::string> texts;
    bool dated;
    std::string entry;
  } const cases[] = {
      {{"one", "two"}, false, "one\ntwo\n"},
      {{"ends in a line feed\n"}, false, "ends in a line feed\n\n"},
      {{"Scan 'x' started\n"}, true, kTime + " Scan 'x' started\n\n"},
      {{"first", "second"}, true, kTime + " first\n" + std::string(kTime.size() + 1, ' ') + "second\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(scanLogEntry(c.texts, c.dated, kTime), c.entry);
}

TEST(ScanLogFormatTest, TheTimeIsLocalWithItsNumericOffset) {
  // The zone is pinned so that the expected text doesn't depend on the machine; tzset makes the C
  // library read the changed variable.
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  // The moment is 08:05:01 in UTC. Early March is still winter time in Berlin, hence one hour
  // ahead and "+0100".
  EXPECT_EQ(scanagent::scanLogTime(1425715501), "2015-03-07 09:05:01 +0100");
  // Takes the zone out again, so that tests run later in this process don't inherit Berlin.
  unsetenv("TZ");
  tzset();
}

TEST(ScanLogFormatTest, TheHeaderShowsVersionsIdeFilesItemsAndExclusions) {
  // No options are needed here, since the configuration entry is left out of the comparisons
  // below.
  auto scan = scanWith(std::nullopt);
  scan->setScanExclusions({foundation::ScanItem::make("/Users/a/skip")});
  scanagent::ScanLogVersions versions{"1.2.3", std::nullopt, "2026.1", {}};
  // Eleven names fill one row of eight and start a second, so both the break inside the block and
  // the unfinished last row are covered.
  for (int i = 1; i <= 11; ++i) versions.ideFiles.push_back("file" + std::to_string(i) + ".ide");
  const auto entries = scanLogHeader(*scan, versions, true, 2026);
  // Two entries for versions and IDE files, four for the items with their heading and gap, three
  // for the exclusions, then the configuration's heading and its lines. An assertion that stops
  // the test, because the indexing below relies on the size.
  ASSERT_EQ(entries.size(), 11u);
  EXPECT_EQ(entries[0], std::vector<std::string>{"Quarix Anti-Virus\n"
                                                 "Product version     : 1.2.3\n"
                                                 "Engine version      : (null)\n"
                                                 "Threat data version : 2026.1\n"
                                                 "Copyright \u00a9 2026 Quarix. All rights reserved.\n\n"});
  // Eight names to the first line, three to the second, then an empty line.
  const auto column = [&](int i) {
    const std::string& name = versions.ideFiles[static_cast<std::size_t>(i - 1)];
    // "file1.ide" has 9 characters and gets 3 spaces in front, "file10.ide" gets 2. The
    // subtraction is unsigned, so names in this test must not exceed 12 characters.
    return std::string(12 - name.size(), ' ') + name + "  ";
  };
  std::string first = "        ", second = "        ";
  for (int i = 1; i <= 8; ++i) first += column(i);
  for (int i = 9; i <= 11; ++i) second += column(i);
  EXPECT_EQ(entries[1], std::vector<std::string>{"Using IDE files:\n" + first + "\n" + second + "\n\n"});
  const std::vector<std::vector<std::string>> items{{"Scan items:\n"},        {"        Path: /Users/a"},
                                                    {"        Path: (null)"}, {"\n\n"},
                                                    {"Scan Exclusions:\n"},   {"        Path: /Users/a/skip"},
                                                    {"\n"},                   {"Configuration:\n"}};
  // Leaves out the first two entries, compared above, and the configuration lines, which have a
  // test of their own.
  EXPECT_EQ(std::vector<std::vector<std::string>>(entries.begin() + 2, entries.end() - 1), items);
}

// The option keys and values are spelled out here rather than taken from the constants, so a
// changed constant fails the test. The cases cover the fallback after a failed clean-up, a
// clean-up without one, and a scan with no options, which still answers "Yes" for cleaning up.
TEST(ScanLogFormatTest, TheConfigurationLinesOverOptionSets) {
  struct Case {
    std::optional<Dictionary> options;
    bool liveProtection;
    std::vector<std::string> answers;  // archives, clean up, PUA, clean up PUA, action, live protection
  } const cases[] = {
      {Dictionary{{"scanThreatAction", Value("scanThreatActionCleanup")},
                  {"scanThreatCleanupFailedAction", Value("scanThreatActionMove")},
                  {"scanThreatMoveFolder", Value("/Users/Shared/Infected/")},
                  {"scanOptionArchive", Value(true)}},
       true,
       {"Yes", "Yes", "No", "No", "Move to folder at path \"/Users/Shared/Infected/\"", "Yes"}},
      {Dictionary{{"scanThreatAction", Value("scanThreatActionLog")},
                  {"scanOptionPUA", Value(true)},
                  {"scanOptionRemovePUA", Value(true)}},
       false,
       {"No", "No", "Yes", "Yes", "Report Only", "No"}},
      {Dictionary{{"scanThreatAction", Value("scanThreatActionDelete")}}, false,
       {"No", "Yes", "No", "No", "Delete", "No"}},
      {Dictionary{{"scanThreatAction", Value("scanThreatActionCleanup")}}, false,
       {"No", "Yes", "No", "No", "(null)", "No"}},
      {std::nullopt, false, {"No", "Yes", "No", "No", "(null)", "No"}},
  };
  // In the order of the answers in each case; the two arrays are joined by index, so a new line
  // needs an entry in both.
  const char* labels[] = {"Scan inside archives and compressed files: ",
                          "Automatically clean up threats : ",
                          "Scan for adware and potentially unwanted applications (PUA): ",
                          "Automatically clean up adware and potentially unwanted applications (PUA): ",
                          "Action on infected files: ",
                          "Live Protection enabled: "};
  for (const Case& c : cases) {
    const auto entries = scanLogHeader(*scanWith(c.options), {}, c.liveProtection, 2026);
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < 6; ++i) expected.push_back(std::string("        ") + labels[i] + c.answers[i]);
    // The six lines are one entry and the last of the header, so its other entries need no looking
    // at.
    EXPECT_EQ(entries.back(), expected);
  }
}

// A slash is replaced wherever it stands, while the "_" goes only before names made of dots alone:
// "../../x" turns into "..:..:x" and needs none, and "a..b" and ".hidden" stay as they are.
TEST(ScanLogFormatTest, AScanNameIsOnePathComponent) {
  struct Case {
    std::string name, folder;
  } const cases[] = {
      {"My Scan", "My Scan"}, {"a/b", "a:b"},   {"../../x", "..:..:x"}, {"..", "_.."},
      {".", "_."},            {"...", "_..."}, {"a..b", "a..b"},       {".hidden", ".hidden"},
  };
  // The name is printed on failure, as the loop would otherwise not show which case broke.
  for (const Case& c : cases) EXPECT_EQ(scanagent::scanFolderName(c.name), c.folder) << c.name;
}

}  // namespace
