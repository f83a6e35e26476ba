#include "platform/core/SystemPath.h"

#include <cstdlib>

namespace platform {

std::filesystem::path systemRoot() {
  const char* root = std::getenv("QUARIX_ROOT");
  if (root == nullptr || *root == '\0') return "/";
  return root;
}

std::string systemPath(std::string_view absolutePath) {
  if (absolutePath.empty() || absolutePath.front() != '/') return std::string(absolutePath);
  const char* root = std::getenv("QUARIX_ROOT");
  if (root == nullptr || *root == '\0') return std::string(absolutePath);
  std::string result(root);
  while (result.size() > 1 && result.back() == '/') result.pop_back();
  if (result == "/") return std::string(absolutePath);
  result.append(absolutePath);
  return result;
}

}  // namespace platform
