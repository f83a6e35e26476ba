#pragma once

// The keys of the scan result record that the clean client reads and the
// ones its tasks add, with small readers.

#include <string>
#include <string_view>

#include "platform/value/Value.h"

namespace cleanrecord {

inline constexpr std::string_view kScanResult = "ScanResult";
inline constexpr std::string_view kScanThreat = "ScanThreat";
inline constexpr std::string_view kScanThreatClass = "ScanThreatClass";
inline constexpr std::string_view kScanThreatSubtype = "ScanThreatSubtype";
inline constexpr std::string_view kScanThreatLongname = "ScanThreatLongname";
inline constexpr std::string_view kScanThreatDisinfect = "ScanThreatDisinfect";
inline constexpr std::string_view kScanCleanup = "scanCleanup";
inline constexpr std::string_view kOriginalPath = "OriginalPath";

// Result codes of the record.
inline constexpr int kResultClean = 0;
inline constexpr int kResultThreat = 4;
inline constexpr int kResultUnsupported = 5;
// The engine's code for threat data that are out of date, in the low 12 bits.
inline constexpr unsigned kOutdatedDataCode = 542;

// The rescan configuration's on-access preset key.
inline constexpr std::string_view kOnAccessPreset = "onaccess";

// The key's integer value; 0 when missing.
int intOf(const platform::Dictionary& record, std::string_view key);
// Whether the key holds a true value.
bool flagOf(const platform::Dictionary& record, std::string_view key);
// The key's value as a format shows it; "(null)" when missing.
std::string textOf(const platform::Dictionary& record, std::string_view key);

}  // namespace cleanrecord
