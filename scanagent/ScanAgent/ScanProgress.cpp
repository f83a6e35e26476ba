/*
 * Turns a scan's state and the counters of its run into the records and texts that others read:
 * progress while it runs, then the completion record and the log's last lines. It reads its
 * arguments and changes nothing, so the caller decides when a snapshot is taken. Threat totals in
 * both records include the potentially unwanted applications, whereas the log's summary line lists
 * these apart.
 */
#include "scanagent/ScanAgent/ScanProgress.h"

#include "scanagent/ScanAgent/ScanLogFormat.h"

using platform::Value;

namespace scanagent {

namespace {

// Keeps the entry in the record with an empty text, so readers find the key even when the scan has
// no such value.
std::string orEmpty(const std::optional<std::string>& text) { return text.value_or(""); }

}  // namespace

platform::Dictionary scanProgressInfo(const foundation::ScanObject& scan, std::uint64_t totalFilesToScan,
                                      const RunCounters& counters, const std::string& currentFile) {
  return platform::Dictionary{
      {"ScanId", Value(orEmpty(scan.scanIdentifier()))},
      {"ScanLog", Value(orEmpty(scan.scanLogPath()))},
      {"Counting", Value(scan.counting())},
      {"Scanning", Value(scan.scanning())},
      {"Finished", Value(scan.finished())},
      {"Aborted", Value(scan.aborted())},
      {"FilesTotal", Value(totalFilesToScan)},
      {"FilesScanned", Value(counters.receiveCount)},
      {"ThreatsFound", Value(counters.totalThreats)},
      {"IssuesFound", Value(counters.totalIssues)},
      {"CurrentFile", Value(currentFile)},
  };
}

// A scan without an identifier gets the key "-results", which all such scans would share.
std::string scanCompletionKey(const foundation::ScanObject& scan) { return orEmpty(scan.scanIdentifier()) + "-results"; }

platform::Dictionary scanCompletionRecord(const foundation::ScanObject& scan, std::uint64_t totalFilesToScan,
                                          const RunCounters& counters, platform::Date completion) {
  // The count is signed; a negative one would turn into a huge number when converted, so it is
  // taken as 0 first.
  const auto scanned = static_cast<std::uint64_t>(counters.receiveCount < 0 ? 0 : counters.receiveCount);
  return platform::Dictionary{
      {"identifier", Value(orEmpty(scan.scanIdentifier()))},
      {"lastlog", Value(orEmpty(scan.scanLogPath()))},
      {"completiondate", Value(completion)},
      {"filesscanned", Value(counters.receiveCount)},
      {"fileremaining", Value(totalFilesToScan > scanned ? totalFilesToScan - scanned : std::uint64_t{0})},
      {"threatsfound", Value(counters.totalThreats)},
      {"issuesfound", Value(counters.totalIssues)},
  };
}

std::vector<std::string> scanSummaryLines(const foundation::ScanObject& scan, const RunCounters& counters,
                                          double scanSeconds) {
  std::vector<std::string> lines;
  if (counters.outdatedVirusData) lines.push_back("Virus data are out of date.\n");
  // The threat counter includes the PUAs, so they are taken off here: 5 threats of which 2 are
  // PUAs show as 3 and 2.
  lines.push_back("Files Scanned: " + std::to_string(counters.receiveCount) +
                  ", Threats Found: " + std::to_string(counters.totalThreats - counters.totalPUAs) +
                  ", PUAs found: " + std::to_string(counters.totalPUAs) +
                  ", Issues found: " + std::to_string(counters.totalIssues) + "\n");
  // The line feed closing each text comes on top of the one scanLogEntry adds, which leaves an
  // empty line after it in the log.
  lines.push_back("Scan '" + scan.scanName().value_or("(null)") + "' ended - Scan time: " +
                  stringFromTimeInterval(scanSeconds) + "\n");
  return lines;
}

bool announcesScheduledScan(const foundation::ScanObject& scan) {
  const auto group = scan.scanGroupType();
  return group == foundation::kScanObjectGroupTypeSystem || group == foundation::kScanObjectGroupTypeFullSystemScan;
}

// Builds on the scheduled check, so a group added there is announced as a full scan too.
bool announcesFullScan(const foundation::ScanObject& scan) {
  return announcesScheduledScan(scan) || scan.scanGroupType() == foundation::kScanObjectGroupTypePredefined;
}

}  // namespace scanagent
