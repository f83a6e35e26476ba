/*
 * Looks up a setting in the group's property list, reading the file afresh at each call, and falls
 * back to the caller's default when no usable entry is found.
 */
#include "platform/settings/InstallSettings.h"

#include <cstdlib>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"

namespace platform {

std::filesystem::path installSettingsPath(std::string_view group) {
  std::string name(group);
  return systemPath("/Library/Quarix Anti-Virus/Settings/" + name + ".plist");
}

std::optional<std::string> installSetting(std::string_view group, std::string_view key) {
  // A group name is a single file name: anything that could leave the folder is no group.
  if (group.empty() || group.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
      group == "." || group == "..") {
    return std::nullopt;
  }
  auto root = plist::read(installSettingsPath(group));
  if (!root) return std::nullopt;
  const Value* entry = root->find(key);
  if (!entry) return std::nullopt;
  if (const std::string* s = entry->asString()) return *s;
  if (const Data* d = entry->asData()) return std::string(d->begin(), d->end());
  return std::nullopt;
}

std::string installSetting(std::string_view group, std::string_view key, std::string_view defaultValue) {
  if (auto v = installSetting(group, key)) return *v;
  return std::string(defaultValue);
}

double installSettingSeconds(std::string_view group, std::string_view key, double defaultSeconds,
                             double limit) {
  const auto text = installSetting(group, key);
  if (!text) return defaultSeconds;
  char* end = nullptr;
  const double seconds = std::strtod(text->c_str(), &end);
  // Text such as "soon" leaves end at the start and gives the default. So does "1e9" against a
  // limit of 1e7, and a NaN, which fails both comparisons. Both bounds are exclusive.
  return end != text->c_str() && seconds > 0 && seconds < limit ? seconds : defaultSeconds;
}

}  // namespace platform
