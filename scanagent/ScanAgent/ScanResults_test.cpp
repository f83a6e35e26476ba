// What a run makes of replies and answers, and what it announces and leaves.
#include <gtest/gtest.h>

#include "scanagent/ScanAgent/ScanProgress.h"
#include "scanagent/ScanAgent/ScanResults.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
using scanagent::RunCounters;

// The name used by the authorised case stands second and in mixed case, so a match needs both the
// walk through the list and the comparison without regard to case.
const std::vector<std::string> kAuthorized{"PUA.Other", "PUA.Adware.QuarixTest"};

// An empty reply and a result of 0 both count as clean, but only the second goes on to the clean
// client. The outdated case carries a bit above the low 12, so it fails if the mask is dropped,
// and the reply without a record must come out as an issue.
TEST(ScanResultsTest, EachReplyCountsAndGoesOnAsItsKindSays) {
  struct Case {
    const char* what;
    Dictionary reply;
    bool toCleanClient;
    bool report;
    // In the order of the struct's fields: replies, threats, PUAs, issues, outdated data. The
    // unauthorised PUA is 1 in both the second and third.
    RunCounters after;  // from zero
  } const cases[] = {
      {"empty", {}, false, false, {1, 0, 0, 0, false}},
      {"clean result", {{"ScanResult", Value(0)}}, true, false, {1, 0, 0, 0, false}},
      {"authorised PUA in other case",
       {{"ScanResult", Value(4)}, {"ScanThreatClass", Value(4)}, {"ScanThreatLongname", Value("pua.adware.quarixtest")}},
       false, false, {1, 0, 0, 0, false}},
      {"PUA",
       {{"ScanResult", Value(4)}, {"ScanThreatClass", Value(4)}, {"ScanThreatLongname", Value("PUA.Unknown")}},
       true, true, {1, 1, 1, 0, false}},
      {"threat", {{"ScanResult", Value(4)}, {"ScanThreat", Value("Quarix-Test-Threat")}}, true, true, {1, 1, 0, 0, false}},
      {"outdated data", {{"ScanResult", Value(0x121E)}}, true, true, {1, 0, 0, 0, true}},
      {"encrypted", {{"ScanResult", Value(2)}}, true, false, {1, 0, 0, 1, false}},
      {"no record", missingScanRecord(), true, false, {1, 0, 0, 1, false}},
  };
  for (const Case& c : cases) {
    // Fresh for each case, so the expected numbers are those of a single reply and don't depend on
    // the order of the table.
    RunCounters counters;
    const auto handling = scanagent::classifyScanReply(c.reply, kAuthorized, counters);
    EXPECT_EQ(handling.toCleanClient, c.toCleanClient) << c.what;
    EXPECT_EQ(handling.reportFlag, c.report) << c.what;
    EXPECT_EQ(counters.receiveCount, c.after.receiveCount) << c.what;
    EXPECT_EQ(counters.totalThreats, c.after.totalThreats) << c.what;
    EXPECT_EQ(counters.totalPUAs, c.after.totalPUAs) << c.what;
    EXPECT_EQ(counters.totalIssues, c.after.totalIssues) << c.what;
    EXPECT_EQ(counters.outdatedVirusData, c.after.outdatedVirusData) << c.what;
  }
}

// Three entries are the smallest record reported as it stands; the two-entry one is just below
// that and gives only its last action, 5. With no record at all the outcome is 1.
TEST(ScanResultsTest, TheReportIsTheThreatRecordOrTheReplyWithItsOutcome) {
  // The reply brings actions of its own, which shows that they are replaced and not added to.
  const Dictionary reply{{"ScanResult", Value(4)}, {"Actions", Value(Array{Value(7), Value(8)})}};
  const Dictionary full{{"a", Value(1)}, {"b", Value(2)}, {"Actions", Value(Array{Value(3)})}};
  const Dictionary small{{"ScanResult", Value(4)}, {"Actions", Value(Array{Value(2), Value(5)})}};
  struct Case {
    std::optional<Dictionary> record;
    // A null value can serve as the mark because none of the expected outcomes is null.
    Value outcome;  // null: the record itself
  } const cases[] = {{full, Value()}, {small, Value(5)}, {std::nullopt, Value(1)}};
  for (const Case& c : cases) {
    const Dictionary report = scanagent::threatReportFor(reply, c.record);
    if (c.outcome.isNull()) {
      EXPECT_EQ(report, *c.record);
      continue;
    }
    // Starting from the reply checks that its other entries, here the result, reach the report
    // unchanged.
    Dictionary expected = reply;
    expected.set("Actions", Value(Array{c.outcome}));
    EXPECT_EQ(report, expected);
  }
}

// 5 threats with 2 PUAs among them must read as 3 and 2, and 3725.9 seconds as 1 hour, 2 minutes
// and 5 seconds with the fraction cut off. The outdated flag puts its notice in front of the other
// two lines.
TEST(ScanProgressTest, TheSummaryCountsThreatsWithoutPuasAndTheScanTime) {
  auto scan = foundation::ScanObject::make();
  scan->setScanName("Daily");
  RunCounters counters{40, 5, 2, 1, true};
  EXPECT_EQ(scanagent::scanSummaryLines(*scan, counters, 3725.9),
            (std::vector<std::string>{"Virus data are out of date.\n",
                                      "Files Scanned: 40, Threats Found: 3, PUAs found: 2, Issues found: 1\n",
                                      "Scan 'Daily' ended - Scan time: 01:02:05\n"}));
}

// The second case has more answers than expected files, where a plain unsigned subtraction would
// give a number near the top of the 64-bit range; the last has nothing to scan.
TEST(ScanProgressTest, TheCompletionRecordNeverWrapsTheRemainingFiles) {
  auto scan = foundation::ScanObject::make();
  scan->setScanIdentifier("id-1");
  struct Case {
    std::uint64_t total;
    std::int32_t scanned;
    std::uint64_t remaining;
  } const cases[] = {{10, 4, 6}, {3, 5, 0}, {0, 0, 0}};
  // Taken once, so the record can be compared with the very same moment.
  const platform::Date when = platform::Date::now();
  for (const Case& c : cases) {
    RunCounters counters;
    counters.receiveCount = c.scanned;
    const Dictionary record = scanagent::scanCompletionRecord(*scan, c.total, counters, when);
    EXPECT_EQ(*record.find("fileremaining"), Value(c.remaining));
    // No log path was set on the scan, so the key must be there with an empty text.
    EXPECT_EQ(*record.find("lastlog"), Value(""));
    EXPECT_EQ(*record.find("completiondate"), Value(when));
  }
  EXPECT_EQ(scanagent::scanCompletionKey(*scan), "id-1-results");
}

TEST(ScanProgressTest, TheProgressInformationAndTheAnnouncementsByGroup) {
  auto scan = foundation::ScanObject::make();
  scan->setScanIdentifier("id-1");
  scan->setScanning(true);
  // The whole dictionary is compared, so an added, renamed or dropped key fails as well. The scan
  // has no log path and no file in flight, and both show as empty texts.
  const Dictionary info = scanagent::scanProgressInfo(*scan, 12, RunCounters{3, 1, 0, 2, false}, "");
  EXPECT_EQ(info, (Dictionary{{"ScanId", Value("id-1")}, {"ScanLog", Value("")}, {"Counting", Value(false)},
                              {"Scanning", Value(true)}, {"Finished", Value(false)}, {"Aborted", Value(false)},
                              {"FilesTotal", Value(std::uint64_t{12})}, {"FilesScanned", Value(3)},
                              {"ThreatsFound", Value(1)}, {"IssuesFound", Value(2)}, {"CurrentFile", Value("")}}));
  struct Case {
    std::uint64_t group;
    bool scheduled, full;
  } const cases[] = {{1, false, true}, {2, true, true}, {4, false, false}, {8, false, false}, {32, true, true}};
  // Group 1 is the one that separates the two answers: announced as a full scan but not as a
  // scheduled one. Groups 2 and 32 are both, 4 and 8 neither. The same scan is reused, as the
  // answers depend on its group alone.
  for (const Case& c : cases) {
    scan->setScanGroupType(c.group);
    EXPECT_EQ(scanagent::announcesScheduledScan(*scan), c.scheduled) << c.group;
    EXPECT_EQ(scanagent::announcesFullScan(*scan), c.full) << c.group;
  }
}

}  // namespace
