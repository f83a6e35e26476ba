#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/scandefinition/ScanObject.h"
#include "platform/value/Value.h"

// The scan files of the older product layout: one property list per scan,
// with the keys below, and how one becomes a scan definition.
namespace configd::scans {

inline constexpr const char* kQAVPreferenceScanIdentifier = "Identifier";
inline constexpr const char* kQAVPreferenceScanOwnerUID = "OwnerUID";
inline constexpr const char* kQAVPreferenceScanName = "Name";
inline constexpr const char* kQAVPreferenceScanGroup = "Group";
inline constexpr const char* kQAVPreferenceScanScopeLocalVolumes = "ScopeLocalVolumes";
inline constexpr const char* kQAVPreferenceScanItems = "ScanItems";
inline constexpr const char* kQAVPreferenceScanItemPath = "ScanItemPath";
inline constexpr const char* kQAVPreferenceScanExcludedItems = "ScanExcludedItems";
inline constexpr const char* kQAVPreferenceScanOptions = "ScanOptions";
inline constexpr const char* kQAVPreferenceScanActions = "ScanActions";
inline constexpr const char* kQAVPreferenceScheduleEnabled = "ScheduleEnabled";
inline constexpr const char* kQAVPreferenceScheduleLastRunDate = "ScheduleLastRunDate";
inline constexpr const char* kQAVPreferenceScheduleDays = "ScheduleDays";
inline constexpr const char* kQAVPreferenceScheduleTimes = "ScheduleTimes";

// The group type of an older "Group" text (2, a system scan, for any other).
std::uint64_t olderScanGroupType(const platform::Value& group);

// Hour and minute of an older schedule time: "H:MM" (24-hour clock) or
// "H:MM AM" / "H:MM PM" (12-hour clock), each with optional ":SS" seconds;
// nothing for any other text.
struct ClockTime {
  unsigned hour;
  unsigned minute;
};
std::optional<ClockTime> parseOlderScheduleTime(std::string_view text);

// The definition an older scan file describes, starting from the default
// scan; nothing when its name is blank.
std::shared_ptr<foundation::ScanObject> scanObjectFromOlderScan(const std::string& identifier,
                                                                std::uint32_t owner,
                                                                const platform::Dictionary& properties);

}  // namespace configd::scans
