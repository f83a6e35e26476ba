#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Settings that moved out of the code (built-in keys and secrets). Each group
// is a property list in the installation folder,
//   systemPath("/Library/Quarix Anti-Virus/Settings/<group>.plist"),
// whose top-level dictionary maps keys to texts or data. The file's owner and
// mode decide who may read it (a group that every program needs is 0644, a
// root-only key 0600). A missing file, key or wrong-typed entry gives the
// compiled-in default, so an installation without the file behaves as built.
std::filesystem::path installSettingsPath(std::string_view group);

// The entry as text (a data entry is taken byte for byte), or nothing.
std::optional<std::string> installSetting(std::string_view group, std::string_view key);

// The entry, or the compiled-in default.
std::string installSetting(std::string_view group, std::string_view key, std::string_view defaultValue);

// A span in seconds (decimal text): the entry when it reads as a number
// above 0 and below `limit`, else `defaultSeconds`.
double installSettingSeconds(std::string_view group, std::string_view key, double defaultSeconds,
                             double limit = 1e7);

}  // namespace platform
