/*
 * Changes one key of the update preferences by rewriting the whole file under its lock.
 */
#include "updated/cycle/LastUpdated.h"

#include <filesystem>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/system/FileLock.h"
#include "updated/daemon/Preferences.h"

namespace refresh::cycle {

bool writeLastUpdated(const std::string& value) {
  const std::filesystem::path file(platform::systemPath(kPreferencesFile));
  const auto lockPath = platform::privateLockPath(file.filename().string() + ".lock");
  auto lock = lockPath ? platform::FileLock::acquire(*lockPath, true, platform::kPrivateLockMode) : std::nullopt;
  if (!lock) return false;
  // Read only once the lock is held, so that no change by another holder is lost between reading
  // and writing. A file that is not a dictionary is left as it is.
  auto settings = platform::plist::read(file);
  if (!settings || !settings->isDictionary()) return false;
  platform::Dictionary dictionary = settings->dictionaryValue();
  dictionary.set("LastUpdated", platform::Value(value));
  return platform::plist::write(file, platform::Value(std::move(dictionary)), platform::plist::Format::Xml);
}

}  // namespace refresh::cycle
