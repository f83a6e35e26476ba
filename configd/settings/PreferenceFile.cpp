/*
 * Maps a domain identifier to its property list and loads, rewrites and names the lock for that
 * file. Loading sorts a path into three cases, missing, loaded or set aside, so a caller can tell
 * a first start from a damaged file.
 */
#include "configd/settings/PreferenceFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "configd/settings/FileAside.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/system/FileLock.h"

namespace configd {

std::filesystem::path preferenceFilePath(const std::string& identifier) {
  return platform::systemPath("/Library/Preferences/" + identifier + ".plist");
}

std::optional<platform::Dictionary> readPreferenceFile(const std::filesystem::path& path) {
  auto value = platform::plist::read(path);
  if (!value || !value->isDictionary()) return std::nullopt;
  return value->dictionaryValue();
}

LoadedPreferences loadPreferenceFile(const std::filesystem::path& path) {
  LoadedPreferences loaded;
  struct stat st {};
  // Only ENOENT means missing. lstat looks at a link itself, so a dangling link goes on to the
  // read, fails there and is set aside.
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return loaded;
  if (auto settings = readPreferenceFile(path)) {
    loaded.outcome = LoadedPreferences::Outcome::Loaded;
    loaded.settings = std::move(*settings);
    return loaded;
  }
  loaded.outcome = LoadedPreferences::Outcome::SetAside;
  loaded.setAside = moveFileAside(path, "unreadable");
  return loaded;
}

bool writePreferenceFile(const std::filesystem::path& path, const platform::Dictionary& settings,
                         std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (platform::plist::write(path, platform::Value(settings), platform::plist::Format::Xml, std::nullopt,
                             &ec)) {
    return true;
  }
  if (error) *error = ec ? ec.message() : "the settings cannot be written as a property list";
  return false;
}

bool storableInPreferenceFile(const platform::Value& value) {
  // Tries the real encoding and drops the bytes, using the same format as writePreferenceFile; the
  // cost grows with the size of the value.
  return platform::plist::encode(value, platform::plist::Format::Xml).has_value();
}

std::optional<std::filesystem::path> preferenceLockPath(const std::filesystem::path& path) {
  // The name comes from the file name alone: com.quarix.qau.plist gives com.quarix.qau.plist.lock.
  return platform::privateLockPath(path.filename().string() + ".lock");
}

}  // namespace configd
