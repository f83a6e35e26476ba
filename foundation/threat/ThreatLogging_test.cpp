/*
 * Checks the wording and layout of threat logs against literal expected texts, from the text of
 * one action code up to whole logs of several lines. The tests build small records, pass them to
 * ThreatLogging and PrivateThreatLogging, and compare the result. Since log lines begin with the
 * current time, whole logs go through withoutTimeStamps() first, which leaves a fixed "TS " to
 * compare with. The localized string table outlives a single call, so the test that fills it has
 * to empty it again for the others.
 */
#include "foundation/threat/ThreatLogging.h"

#include <gtest/gtest.h>

#include <regex>

#include "foundation/threat/ThreatDetail.h"
#include "platform/text/Localization.h"
#include "testing/testkit/SandboxRoot.h"

namespace {
using namespace foundation;
using platform::Array;
using platform::Dictionary;

// Blanks before a line under a threat or a summary: the stamp width 25 plus one indentation step
// of 4. Lines under a component take one step more, 25 + 4 + 4 = 33, which is k33.
const std::string k29(29, ' ');
const std::string k33(33, ' ');

// Log text with every leading time stamp replaced by "TS ".
std::string withoutTimeStamps(const std::string& text) {
  // Matches a stamp only at the start of the text or right after a line feed, so a date inside a
  // line would stay. The zone offset is matched as a sign and four digits, whatever the local zone
  // is.
  static const std::regex stamp(R"((^|\n)\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [+-]\d{4} )");
  // $1 puts back the line feed the match has consumed; without it, the lines of a log would run
  // together.
  return std::regex_replace(text, stamp, "$1TS ");
}

// The detail text stands under a single component, the summary text under a whole threat. That is
// why many pairs differ only in "file" and "threat".
struct ActionCase {
  int code;
  const char* detail;
  const char* summary;
};

// The record has exactly one component with a path, so code 2 can name the target in both forms.
// ScanType 0 is what gives code 0 its text.
TEST(ThreatLogging, ActionTextsForEveryCode) {
  // One component moved to /Infected/x, found on access.
  Dictionary record{{"ThreatName", "EICAR"},
                    {"ScanType", 0},
                    {"ThreatComponents", Array{Dictionary{{"FilePath", "/Infected/x"}}}}};
  // Codes 0 to 13 have texts of their own; 14, 99 and -1 show that a code outside that range gives
  // "Unknown action" instead of no text.
  const ActionCase cases[] = {
      {0, "Access to the file denied", "Access to the file denied"},
      {1, "Cleaned up file", "Cleaned up threat"},
      {2, "Moved file to /Infected/x", "Moved file to /Infected/x"},
      {3, "Deleted file", "Deleted threat"},
      {4, "Clean up not available for this threat", "Clean up not available for this threat"},
      {5, "Disinfection unsuccessful", "Failed to clean up threat"},
      {6, "Issue moving file to folder", "Issue moving threat to folder"},
      {7, "Issue deleting file", "Issue deleting threat"},
      {8, "Deleted extended attribute", "Deleted extended attribute"},
      {9, "Issue deleting extended attribute", "Issue deleting extended attribute"},
      {10, "Partially cleaned up threat", "Partially cleaned up threat"},
      {11, "Cleanup requires authenticated administrator", "Cleanup requires authenticated administrator"},
      {12, "File not moved because cleanup is available", "Threat not moved because cleanup is available"},
      {13, "File not deleted because cleanup is available",
       "Threat not deleted because cleanup is available"},
      {14, "Unknown action", "Unknown action"},
      {99, "Unknown action", "Unknown action"},
      {-1, "Unknown action", "Unknown action"},
  };
  for (const auto& c : cases) {
    // Names the code in a failure message; the text alone would not tell 14, 99 and -1 apart.
    SCOPED_TRACE(c.code);
    // The result is an optional: an empty one compares unequal to the text, so a missing text
    // fails the check without being dereferenced.
    EXPECT_EQ(ThreatLogging::threatActionLogString(record, c.code), c.detail);
    EXPECT_EQ(PrivateThreatLogging::threatActionSummaryLogString(record, c.code), c.summary);
  }
  // Off access, code 0 has no text; moved without a path and with two components.
  Dictionary offAccess{{"ScanType", 1}};
  // Empty means no line at all, which differs from the "Unknown action" of an unlisted code.
  EXPECT_FALSE(ThreatLogging::threatActionLogString(offAccess, 0));
  EXPECT_EQ(ThreatLogging::threatActionLogString(offAccess, 2), "Moved file to infected folder");
  // With two components there is no single target path to name, so the summary falls back to the
  // general text although both have a FilePath.
  Dictionary two{{"ThreatComponents", Array{Dictionary{{"FilePath", "/a"}}, Dictionary{{"FilePath", "/b"}}}}};
  EXPECT_EQ(PrivateThreatLogging::threatActionSummaryLogString(two, 2), "Moved threat to folder");
}

// Covers which extra lines follow the first one, and when. The restart line needs actions: with
// the flag set but no "Actions" it is left out, while the full scan line appears without them.
// With no actions, ScanType 0 still adds the line on denied access and ScanType 1 adds nothing.
TEST(ThreatLogging, SingleComponentLines) {
  struct Case {
    const char* what;
    Dictionary record;
    std::string expected;
  };
  // The class picks the prefix: 2 gives "Threat Fragment:", 4 gives "PUA:" with the subtype after
  // the name, and 1 or no class gives "Threat:". In the fragment case the location is taken from
  // the only component, where "/was" is preferred to "/now".
  const Case cases[] = {
      {"cleaned on access, restart needed",
       {{"ThreatName", "EICAR"},
        {"ThreatClass", 1},
        {"ScanType", 0},
        {"Actions", Array{1}},
        {"IsRebootRequired", true},
        {"LocationInformation", "/Users/a/eicar.com"}},
       "TS Threat: 'EICAR' detected in /Users/a/eicar.com\n" + k29 + "Cleaned up threat\n" + k29 +
           "Computer restart required to complete cleanup"},
      {"no actions, on access",
       {{"ThreatName", "T"}, {"ScanType", 0}, {"IsRebootRequired", true}, {"LocationInformation", "/x"}},
       "TS Threat: 'T' detected in /x\n" + k29 + "Access to the file denied"},
      {"no actions, on demand: no lines at all",
       {{"ThreatName", "T"}, {"ScanType", 1}, {"IsRebootRequired", true}, {"LocationInformation", "/x"}},
       "TS Threat: 'T' detected in /x"},
      {"full scan line does not depend on actions",
       {{"ThreatName", "T"}, {"ScanType", 1}, {"IsFullScanRequired", true}, {"LocationInformation", "/x"}},
       "TS Threat: 'T' detected in /x\n" + k29 + "Scan of local drives required to complete cleanup"},
      {"fragment, original location wins, one component",
       {{"ThreatName", "F"},
        {"ThreatClass", 2},
        {"Actions", Array{3}},
        {"ThreatComponents",
         Array{Dictionary{{"LocationInformation", "/now"}, {"OriginalLocation", "/was"}}}}},
       "TS Threat Fragment: 'F' detected in /was\n" + k29 + "Deleted threat"},
      {"unknown PUA subtype",
       {{"ThreatName", "Adw"},
        {"ThreatClass", 4},
        {"ThreatSubTypeNum", 0},
        {"Actions", Array{99}},
        {"LocationInformation", "/p"}},
       "TS PUA: 'Adw' (ID:0) detected in /p\n" + k29 + "Unknown action"},
  };
  testkit::SandboxRoot root;  // no threat-type file: every subtype reads as its id
  for (const auto& c : cases) {
    EXPECT_EQ(withoutTimeStamps(ThreatLogging::threatLogString(c.record)), c.expected) << c.what;
  }
}

// Two components give one block each, in array order, and then the summary block. The actions of a
// component appear only in its own block, so code 7 of "b" is missing from the summary, which is
// built from the record's own "Actions". The restart flag belongs to the record and shows up only
// there.
TEST(ThreatLogging, MultiComponentLines) {
  testkit::SandboxRoot root;
  Dictionary record{{"ThreatName", "Worm"},
                    {"ThreatClass", 1},
                    {"Actions", Array{2}},
                    {"IsRebootRequired", true},
                    {"ThreatComponents", Array{Dictionary{{"ComponentName", "a"},
                                                          {"LocationInformation", "/a"},
                                                          {"FilePath", "/Inf/a"},
                                                          {"Actions", Array{2}}},
                                               Dictionary{{"ComponentName", "b"},
                                                          {"LocationInformation", "/b"},
                                                          {"FilePath", "/Inf/b"},
                                                          {"Actions", Array{2, 7}}}}}};
  EXPECT_EQ(withoutTimeStamps(ThreatLogging::threatLogString(record)),
            "TS Threat component: 'Worm' in /a\n" + k33 + "Moved file to /Inf/a\n" +
                "TS Threat component: 'Worm' in /b\n" + k33 + "Moved file to /Inf/b\n" + k33 +
                "Issue deleting file\n" + "TS Threat: 'Worm' detected\n" + k29 + "Moved threat to folder\n" +
                k29 + "Computer restart required to complete cleanup");

  // Each component in the one-line form: summary texts, component indentation.
  EXPECT_EQ(withoutTimeStamps(PrivateThreatLogging::threatMultiComponentAsSingleComponentsLogString(record)),
            "TS Threat component: 'Worm' detected in /a\n" + k33 + "Moved threat to folder\n" +
                "TS Threat component: 'Worm' detected in /b\n" + k33 + "Moved threat to folder\n" + k33 +
                "Issue deleting threat");

  // Changes the same record after the checks above, which rely on class 1. The summary now starts
  // with "PUA:" and shows subtype 12 as "ID:12"; its action lines stay as they were.
  record.set("ThreatClass", 4);
  record.set("ThreatSubTypeNum", 12);
  EXPECT_EQ(withoutTimeStamps(PrivateThreatLogging::threatSummaryLogStringWithThreatName(record, "Worm")),
            "TS PUA: 'Worm' (ID:12) detected\n" + k29 + "Moved threat to folder\n" + k29 +
                "Computer restart required to complete cleanup");
}

TEST(ThreatLogging, FormatsAndTimeStamp) {
  EXPECT_EQ(ThreatLogging::threatIndentFormat(), "\n" + k29 + "%@");
  EXPECT_EQ(ThreatLogging::threatElementIndentFormat(), "\n" + k33 + "%@");
  EXPECT_EQ(ThreatLogging::threatIssue(), "Issue");
  EXPECT_EQ(withoutTimeStamps(ThreatLogging::threatIssuePrefix()), "TS Issue: ");
  {
    testkit::ScopedEnv utc("TZ", "UTC");
    // The C library takes over a changed TZ for local time conversions reliably only after
    // tzset(). With UTC in force, moment 0 is the epoch with offset +0000.
    tzset();
    EXPECT_EQ(ThreatLogging::threatTimeStamp(0), "1970-01-01 00:00:00 +0000 ");
  }
  // Runs after the inner scope has ended the override, so that later tests do not go on with UTC.
  tzset();
  // Positions count from 1, so "%2$@" takes "b" although it comes first, and "%%" yields a single
  // percent sign.
  EXPECT_EQ(PrivateThreatLogging::formatText("%2$@ then %1$@, 100%%", {"a", "b"}), "b then a, 100%");
}

TEST(ThreatLogging, TextsComeFromTheLocalizedTable) {
  // The keys are the English texts themselves, placeholders included. Prefix, sentence and action
  // text are looked up separately, so the expected line needs three entries.
  platform::text::setLocalizedStrings({{"Threat:", "Bedrohung:"},
                                       {"'%@' detected in %@", "'%@' gefunden in %@"},
                                       {"Deleted threat", "Bedrohung gelöscht"}});
  Dictionary record{{"ThreatName", "X"}, {"Actions", Array{3}}, {"LocationInformation", "/y"}};
  EXPECT_EQ(withoutTimeStamps(ThreatLogging::threatLogString(record)),
            "TS Bedrohung: 'X' gefunden in /y\n" + k29 + "Bedrohung gelöscht");
  // Reached even when the check above fails, because EXPECT_EQ does not leave the test. Without
  // it, later tests would get German texts.
  platform::text::setLocalizedStrings({});
}

}  // namespace
