#pragma once

// What the clean client adds to the scan result record's vocabulary
// (scanserver/scanprotocol/ScanResultRecord.h), with small readers.

#include <string>
#include <string_view>

#include "platform/value/Value.h"
#include "scanserver/scanprotocol/ScanResultRecord.h"

namespace cleanrecord {

inline constexpr std::string_view kOriginalPath = "OriginalPath";
inline constexpr int kResultClean = 0;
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
