/*
 * Wraps the system's folder calls and the decoding of a percent-escaped location, so that failure
 * comes back as false or an empty optional. The functions share no state, but a temporary folder
 * goes through createFolder to get its final mode.
 */
#include "updated/mirror/Folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "foundation/logger/Logger.h"
#include "platform/codec/Url.h"

namespace refresh::mirror {

bool createFolder(const std::string& path) {
  // EEXIST passes because the lstat below decides: a file or a symbolic link of that name is
  // refused, even a link to a folder.
  if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return false;
  // mkdir's mode is cut by the process mask and mkdtemp gives 0700, so the mode is set again here.
  return ::chmod(path.c_str(), 0755) == 0;
}

bool renameItem(const std::string& from, const std::string& to) {
  struct stat status {};
  if (::lstat(from.c_str(), &status) != 0) return false;
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool removeItem(const std::string& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);  // never follows a link
  if (error) {
    QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Cannot remove directory: %s (%s)", path.c_str(),
               error.message().c_str());
    return false;
  }
  return true;
}

std::optional<std::string> temporaryFolder(const std::string& templatePath) {
  if (templatePath.size() > 1023) return std::nullopt;
  std::vector<char> name(templatePath.begin(), templatePath.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return std::nullopt;
  std::string made(name.data());
  if (!createFolder(made)) return std::nullopt;
  return made;
}

std::optional<std::string> decodeLocation(const std::string& location) {
  if (location.empty()) return std::nullopt;
  // Both digits must lie inside the string: "%20" passes as 0 + 2 < 3, "a%2" fails as 1 + 2 >= 3.
  for (std::size_t at = location.find('%'); at != std::string::npos; at = location.find('%', at + 1))
    if (at + 2 >= location.size() || !std::isxdigit(static_cast<unsigned char>(location[at + 1])) ||
        !std::isxdigit(static_cast<unsigned char>(location[at + 2])))
      return std::nullopt;
  std::string decoded = platform::unescapeUrl(location);
  // A decoded "%00" would end the path early in C calls.
  if (decoded.size() > 1023 || decoded.find('\0') != std::string::npos) return std::nullopt;
  return decoded;
}

}  // namespace refresh::mirror
