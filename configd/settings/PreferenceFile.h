#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/value/Value.h"

// A domain's preference file: an XML property list of the whole settings
// dictionary, replaced atomically on every rewrite (a crash leaves the old
// file or the new one, never a torn one).
namespace configd {

// systemPath("/Library/Preferences/<identifier>.plist")
std::filesystem::path preferenceFilePath(const std::string& identifier);

struct LoadedPreferences {
  enum class Outcome { Loaded, Missing, SetAside };
  Outcome outcome = Outcome::Missing;
  platform::Dictionary settings;
  // Where an unreadable file was moved (empty when the move failed).
  std::filesystem::path setAside;
};

// Reads the file. One that exists but is no property-list dictionary is
// renamed aside, "<file>.unreadable-<YYYYmmdd-HHMMSS>", so the domain can
// start afresh without losing what it held.
LoadedPreferences loadPreferenceFile(const std::filesystem::path& path);

// The file's dictionary, nothing when it cannot be read.
std::optional<platform::Dictionary> readPreferenceFile(const std::filesystem::path& path);

// Replaces the file; false with the reason in `error`.
bool writePreferenceFile(const std::filesystem::path& path, const platform::Dictionary& settings,
                         std::string* error);

// Whether the value can be written into a preference file (an XML property
// list holds no UID, and dates only of the years 1-9999).
bool storableInPreferenceFile(const platform::Value& value);

// The lock every writer of a shared preference file holds around its
// read-modify-write: flock on "<file name>.lock" in the folder of lock files
// only root may enter (platform::privateLockPath), made 0600; nothing when
// that folder is unusable (errno set).
std::optional<std::filesystem::path> preferenceLockPath(const std::filesystem::path& path);

}  // namespace configd
