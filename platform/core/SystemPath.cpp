/*
 * Turns system paths into real ones in two steps, layout table first and $QUARIX_ROOT prefix
 * second, so the table is matched against unprefixed paths.
 */
#include "platform/core/SystemPath.h"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/core/SystemLayout.h"
#include "platform/system/Users.h"

namespace platform {

std::filesystem::path systemRoot() {
  const char* root = std::getenv("QUARIX_ROOT");
  if (root == nullptr || *root == '\0') return "/";
  return root;
}

uid_t systemRootOwner() {
  const auto root = systemRoot();
  struct stat status {};
  if (root == "/" || ::stat(root.c_str(), &status) != 0) return 0;
  return status.st_uid;
}

std::string systemPath(std::string_view absolutePath) {
  if (absolutePath.empty() || absolutePath.front() != '/') return std::string(absolutePath);
  std::string place = linuxPlace(absolutePath, &userHomeRoot);
  const char* root = std::getenv("QUARIX_ROOT");
  if (root == nullptr || *root == '\0') return place;
  // With root "/tmp/r/", "/Library/Logs/a" becomes "/var/log/quarix/a", then
  // "/tmp/r/var/log/quarix/a".
  std::string result(root);
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  // A root of "///" is trimmed to "/" too; appending to that would double the leading slash.
  if (result == "/") return place;
  result.append(place);
  return result;
}

}  // namespace platform
