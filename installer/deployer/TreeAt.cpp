/*
 * Opens and removes entries below an open root descriptor, one path component at a time, so each
 * step starts from a folder already held open. removeRelative() splits off the last name, opens
 * its parent with openFolderAt() and hands both to removeTreeAt(), which empties folders from the
 * bottom up.
 */
#include "installer/deployer/TreeAt.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/core/SystemPath.h"

namespace installer {

platform::UniqueFd openSystemRoot() {
  return platform::UniqueFd(::open(platform::systemRoot().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

platform::UniqueFd openFolderAt(int root, const std::string& relativePath, std::vector<std::string>* made) {
  // Works on a duplicate, so the caller's root stays open as current moves down; an empty path
  // returns this duplicate.
  platform::UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  std::string walked;
  size_t start = 0;
  while (current && start < relativePath.size()) {
    size_t end = relativePath.find('/', start);
    if (end == std::string::npos) end = relativePath.size();
    const std::string part = relativePath.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    walked += walked.empty() ? part : "/" + part;
    int fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && made != nullptr) {
      // Only folders made here are listed, topmost first. If another process creates the folder in
      // between, mkdirat fails but the second open still enters it.
      if (::mkdirat(current.get(), part.c_str(), 0700) == 0) made->push_back(walked);
      fd = ::openat(current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    current.reset(fd);
  }
  return current;
}

void splitParent(const std::string& relativePath, std::string& parent, std::string& name) {
  const auto slash = relativePath.rfind('/');
  parent = slash == std::string::npos ? "" : relativePath.substr(0, slash);
  name = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
}

bool removeTreeAt(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(folder, name.c_str(), 0) == 0 || errno == ENOENT;
  int fd = ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  // All names are gathered before anything is deleted, since readdir gives no firm result for a
  // folder that changes under it.
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    const std::string child = entry->d_name;
    if (child != "." && child != "..") names.push_back(child);
  }
  bool ok = true;
  // The call stands before "&& ok" so that the siblings are still removed after one failure.
  for (const auto& child : names) ok = removeTreeAt(::dirfd(dir), child) && ok;
  ::closedir(dir);
  return ok && (::unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool removeRelative(int root, const std::string& relativePath) {
  std::string parent, name;
  splitParent(relativePath, parent, name);
  platform::UniqueFd folder = openFolderAt(root, parent);
  // A missing parent means the entry is gone too, which counts as success.
  if (!folder) return errno == ENOENT;
  return removeTreeAt(folder.get(), name);
}

}  // namespace installer
