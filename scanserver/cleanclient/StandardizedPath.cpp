/*
 * Normalises and splits paths as plain text, touching the file system only to resolve symbolic
 * links.
 */
#include "scanserver/cleanclient/StandardizedPath.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// A lone "/" is kept, so the root never becomes empty.
std::string withoutTrailingSeparator(std::string text) {
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::string standardizedResolvedPath(const std::string& path) {
  if (path.empty()) return path;
  // ".." is removed before links are resolved: "/link/../x" becomes "/x" wherever the link points.
  const fs::path normal = fs::path(path).lexically_normal();
  std::error_code error;
  fs::path resolved = fs::weakly_canonical(normal, error);
  if (error) resolved = normal;
  return withoutTrailingSeparator(resolved.lexically_normal().string());
}

std::string parentPathOf(const std::string& path) {
  const std::string trimmed = withoutTrailingSeparator(path);
  const auto slash = trimmed.rfind('/');
  // Examples: "/a/b/" gives "/a", "/a" gives "/", "a" gives "".
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : trimmed.substr(0, slash);
}

std::string lastPathComponentOf(const std::string& path) {
  const std::string trimmed = withoutTrailingSeparator(path);
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos || trimmed == "/" ? trimmed : trimmed.substr(slash + 1);
}
