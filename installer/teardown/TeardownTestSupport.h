#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "installer/common/QMETamperProtection.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"

// The common preferences and install settings a removal reads, written into
// the sandbox as the configuration daemon and the installation leave them.
namespace teardowntest {

inline bool writeCommonPreferences(const platform::Dictionary& entries) {
  const std::filesystem::path path = platform::systemPath(installer::kCommonPreferencesPlace);
  std::filesystem::create_directories(path.parent_path());
  return platform::plist::write(path, platform::Value(entries), platform::plist::Format::Xml, 0644);
}

inline bool protectWith(const std::string& password) {
  return writeCommonPreferences(platform::Dictionary{{installer::kTamperProtectionEnabledKey, platform::Value(true)},
                                                     {installer::kTamperProtectionHashKey,
                                                      platform::Value(installer::tamperDigest(password))}});
}

inline bool writeInstallerSetting(const std::string& key, const std::string& value) {
  const auto path = platform::installSettingsPath("installer");
  std::filesystem::create_directories(path.parent_path());
  auto existing = platform::plist::read(path);
  platform::Dictionary entries = existing && existing->isDictionary() ? *existing->asDictionary() : platform::Dictionary{};
  entries.set(key, platform::Value(value));
  return platform::plist::write(path, platform::Value(entries), platform::plist::Format::Xml, 0644);
}

inline std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace teardowntest
