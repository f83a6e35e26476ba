#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "foundation/scandefinition/ScanObject.h"

// The text of a scan log: its time stamps, entries and header. Pure
// functions; the logger writes what they build.
namespace scanagent {

// What the header shows of the common settings; a missing value is shown
// as "(null)".
struct ScanLogVersions {
  std::optional<std::string> productVersion;
  std::optional<std::string> engineVersion;
  std::optional<std::string> dataVersion;
  std::vector<std::string> ideFiles;
};

// "%Y-%m-%d %H:%M:%S %z" in the local time zone.
std::string scanLogTime(std::time_t moment);

// One entry. Undated: the texts joined by "\n", then "\n". Dated: the time,
// a space and the first text, then each further text on a line of its own
// indented by as many spaces as the time has characters, plus one.
std::string scanLogEntry(const std::vector<std::string>& texts, bool dated, const std::string& time);

// The header's undated entries, in order, for a scan whose log is started
// in `year`.
std::vector<std::vector<std::string>> scanLogHeader(const foundation::ScanObject& scan,
                                                    const ScanLogVersions& versions, bool liveProtection, int year);

// `stringFromTimeInterval:`: hours (not limited to 24), minutes and seconds
// as "%02ld:%02ld:%02ld", the interval cut to whole seconds towards zero.
std::string stringFromTimeInterval(double seconds);

// The scan's name as one path component: every "/" becomes ":", and a name
// of dots alone gets a "_" in front, so no name leaves the log folder.
std::string scanFolderName(const std::string& scanName);

}  // namespace scanagent
