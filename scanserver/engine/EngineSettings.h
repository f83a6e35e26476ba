#pragma once

// Where the scanning engine library is installed: install setting group
// "engine", key "LibraryPath", a system path (resolved with systemPath).

#include <string_view>

namespace scanserver {

inline constexpr std::string_view kEngineSettingsGroup = "engine";
inline constexpr std::string_view kEngineLibraryKey = "LibraryPath";
inline constexpr std::string_view kDefaultEngineLibrary = "/Library/Quarix Anti-Virus/Engine/libqavi.so";

}  // namespace scanserver
