#pragma once

// Install setting group "engine". Where the scanning engine library is
// installed: key "LibraryPath", a system path (resolved with systemPath).

#include <string_view>

namespace scanserver {

inline constexpr std::string_view kEngineSettingsGroup = "engine";
inline constexpr std::string_view kEngineLibraryKey = "LibraryPath";
inline constexpr std::string_view kDefaultEngineLibrary = "/Library/Quarix Anti-Virus/Engine/libqavi.so";
// Key "LimitsExceededIsThreat": "1" (or "true", "yes") makes an archive limit
// reached a detection; by default it is a result of its own.
inline constexpr std::string_view kLimitsExceededIsThreatKey = "LimitsExceededIsThreat";

}  // namespace scanserver
