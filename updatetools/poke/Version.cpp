/*
 * Reads the version from the installed bundle and builds the banner around it. A failed lookup
 * yields an empty version and a message for the caller, and the banner can still be built from
 * that.
 */
#include "updatetools/poke/Version.h"

#include <filesystem>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"

namespace poke {

namespace {
constexpr const char* kRefreshBundle = "/Library/Quarix Anti-Virus/QuarixRefresh.app";
constexpr std::size_t kVersionRoom = 255;
}  // namespace

std::string refreshVersion(std::string& error) {
  const std::filesystem::path bundle = platform::systemPath(kRefreshBundle);
  // With an error code the check doesn't throw; a path that can't be examined counts as a missing
  // bundle.
  std::error_code ec;
  if (!std::filesystem::is_directory(bundle, ec)) {
    error = "error locating QuarixRefresh application\n";
    return "";
  }
  const auto info = platform::plist::read(bundle / "Contents/Info.plist");
  const platform::Value* v = info && info->isDictionary() ? info->find("CFBundleShortVersionString") : nullptr;
  if (!v || !v->isString()) {
    error = "error getting QuarixRefresh version number\n";
    return "";
  }
  std::string version;
  for (const char c : v->stringValue()) {
    // Counts the characters kept, so dropped control and non-ASCII bytes take up no room.
    if (version.size() == kVersionRoom) break;
    if (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f) version += c;
  }
  return version;
}

std::string banner(const std::string& version) {
  return "Quarix AutoUpdate Tool\nVersion " + version + "\nPress Ctrl-C to cancel the update.\n\n";
}

}  // namespace poke
