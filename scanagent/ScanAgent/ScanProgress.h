#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/scandefinition/ScanObject.h"
#include "platform/value/Value.h"
#include "scanagent/ScanAgent/ScanResults.h"

// What a run announces and leaves: the progress notification's information,
// the completion record and the closing lines of the scan log.
namespace scanagent {

inline constexpr const char* kScanProgressNotification = "com.quarix.scan.progress";
inline constexpr const char* kScheduledScanCompletedNotification = "com.quarix.scheduledScanCompleted";
inline constexpr const char* kScheduledScanAbortedNotification = "com.quarix.scheduledScanAborted";
inline constexpr const char* kFullScanCompletedNotification = "com.quarix.fullScanCompleted";

// `ScanProgressInfo`; `currentFile` is the oldest file in flight ("" for none).
platform::Dictionary scanProgressInfo(const foundation::ScanObject& scan, std::uint64_t totalFilesToScan,
                                      const RunCounters& counters, const std::string& currentFile);

// The completion record's key in the scans domain: "<identifier>-results".
std::string scanCompletionKey(const foundation::ScanObject& scan);
// `ScanCompletionRecord`, written at `completion`. "fileremaining" is 0 when
// more files were answered than expected (a count cut short, a file made
// behind the counting walk), never a wrapped-around number.
platform::Dictionary scanCompletionRecord(const foundation::ScanObject& scan, std::uint64_t totalFilesToScan,
                                          const RunCounters& counters, platform::Date completion);

// The dated lines that end the log after its empty line: the out-of-date
// notice when it applies, the summary, the end line with the scan time.
std::vector<std::string> scanSummaryLines(const foundation::ScanObject& scan, const RunCounters& counters,
                                          double scanSeconds);

// Whether the end of a run of the scan's group is announced: as a scheduled
// scan (System, FullSystemScan) and as a full scan (those and Predefined).
bool announcesScheduledScan(const foundation::ScanObject& scan);
bool announcesFullScan(const foundation::ScanObject& scan);

}  // namespace scanagent
