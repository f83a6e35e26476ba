/*
 * Copies the built helpers to the daemon's paths below the system root, then talks to them through
 * two text files, a script and a log. The root must be set before any call, since each resolves
 * its paths anew.
 */
#include "testing/volumehelper/VolumeHelpers.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/core/SystemPath.h"
#include "testing/volumehelper/VolumeHelperScript.h"
#include "updated/mirror/Mount.h"

namespace volumehelper {
namespace fs = std::filesystem;

namespace {

void layDown(const char* built, const char* place) {
  const fs::path target = platform::systemPath(place);
  fs::create_directories(target.parent_path());
  // Without overwriting, a second call under the same root would throw.
  fs::copy_file(built, target, fs::copy_options::overwrite_existing);
}

}  // namespace

void layDownHelpers() {
  layDown(QUARIX_VOLUME_ATTACH_PATH, refresh::mirror::kVolumeAttachPath);
  layDown(QUARIX_VOLUME_DETACH_PATH, refresh::mirror::kVolumeDetachPath);
}

void writeScript(const std::string& text) {
  const fs::path path = platform::systemPath(kScriptPath);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::trunc) << text;
  // Dropping the old log leaves readLog with only the runs since this script.
  std::error_code ignored;
  fs::remove(platform::systemPath(kLogPath), ignored);
}

// A log that doesn't exist yet reads as an empty string.
std::string readLog() {
  std::ifstream in(platform::systemPath(kLogPath));
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace volumehelper
