#pragma once

// The scan result record every client of the scan daemon receives: empty
// when the object is clean, else "ScanResult" with "ScanThreat", for a
// threat seven more keys, for limits exceeded the limit.

#include <cstdint>
#include <string_view>

inline constexpr std::string_view kScanResultKey = "ScanResult";
inline constexpr std::string_view kScanThreatKey = "ScanThreat";
inline constexpr std::string_view kScanThreatMultiKey = "ScanThreatMulti";
inline constexpr std::string_view kScanThreatFullscanKey = "ScanThreatFullscan";
inline constexpr std::string_view kScanThreatClassKey = "ScanThreatClass";
inline constexpr std::string_view kScanThreatSubtypeKey = "ScanThreatSubtype";
inline constexpr std::string_view kScanThreatDisinfectKey = "ScanThreatDisinfect";
inline constexpr std::string_view kScanThreatLongnameKey = "ScanThreatLongname";
inline constexpr std::string_view kScanCleanupKey = "scanCleanup";
// With "ScanResult" kScanResultLimitsExceeded: the archive limit reached
// ("depth", "members", "bytes", "ratio").
inline constexpr std::string_view kScanLimitKey = "ScanLimit";

// "ScanResult" values; any other is the engine's result itself.
inline constexpr int32_t kScanResultCorrupt = 1;
inline constexpr int32_t kScanResultEncrypted = 2;
inline constexpr int32_t kScanResultAborted = 3;  // also a scan that timed out before it began
inline constexpr int32_t kScanResultThreat = 4;
inline constexpr int32_t kScanResultUnsupported = 5;
// An archive limit was reached: nothing was found, but not all was opened.
inline constexpr int32_t kScanResultLimitsExceeded = 6;
