#include "uiserver/itemscan/CommonRoot.h"

#include <algorithm>
#include <filesystem>

namespace uiserver {

namespace {

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  for (const auto& part : std::filesystem::path(path)) {
    if (!part.empty()) parts.push_back(part.string());
  }
  return parts;
}

std::string joined(const std::vector<std::string>& parts) {
  std::filesystem::path path;
  for (const auto& part : parts) path /= part;
  return path.string();
}

}  // namespace

std::string standardizedPath(const std::string& path) {
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

std::string commonRootOfPaths(const std::vector<std::string>& paths) {
  if (paths.empty()) return {};
  // Compared component by component over every path: the first and last
  // after a string sort need not share what all share ("/a/b c" sorts
  // between "/a/b" and "/a/b/c").
  std::vector<std::string> common = components(standardizedPath(paths.front()));
  for (const auto& path : paths) {
    const std::vector<std::string> parts = components(standardizedPath(path));
    const auto mismatch = std::mismatch(common.begin(), common.end(), parts.begin(), parts.end());
    common.erase(mismatch.first, common.end());
  }
  return joined(common);
}

}  // namespace uiserver
