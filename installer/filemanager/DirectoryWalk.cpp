/*
 * Visits the entries of a directory tree through open folder descriptors and passes over symbolic
 * links found below the starting folder. walkDirectoryTree() goes depth first: walkAt() reports an
 * entry, then descends into it, and a false from the visitor ends the walk. breadthFirstSearch()
 * works level by level from a queue, and there a true from the visitor means found and ends the
 * search. Both take sorted names from listNames(), so an unchanged tree is visited in the same
 * order each time.
 */
#include "installer/filemanager/DirectoryWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>

#include "foundation/logger/Logger.h"
#include "platform/codec/UniqueFd.h"

namespace installer {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// An empty part adds no separator and a trailing slash is not doubled: "/" and "etc" give "/etc".
std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The names in the folder, sorted; none when it cannot be listed.
std::vector<std::string> listNames(int folder) {
  std::vector<std::string> names;
  // closedir closes the descriptor given to fdopendir, so a duplicate is handed over and the
  // caller's stays open. The two share one read position, which is why the listing is rewound
  // first.
  int copy = ::dup(folder);
  if (copy < 0) return names;
  DIR* dir = ::fdopendir(copy);
  if (dir == nullptr) {
    ::close(copy);
    return names;
  }
  ::rewinddir(dir);
  while (dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    names.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

// Opens each level of the relative path below the folder, never through a link.
platform::UniqueFd openBelow(int folder, const std::vector<std::string>& levels) {
  platform::UniqueFd current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  for (const auto& level : levels) {
    if (!current) break;
    // openat runs before the assignment closes the parent. A failure leaves current empty, which
    // ends the loop and tells the caller.
    current = platform::UniqueFd(::openat(current.get(), level.c_str(), kFolderFlags));
  }
  return current;
}

// Empty parts are dropped: "/a//b/" gives a and b, and an empty string gives no levels.
std::vector<std::string> splitLevels(const std::string& relative) {
  std::vector<std::string> levels;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    if (end > start) levels.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  return levels;
}

// Compares characters, not path levels: the prefix "lib" also excludes "library", and an empty
// prefix excludes every folder.
bool excluded(const std::string& relative, const std::vector<std::string>& prefixes) {
  for (const auto& prefix : prefixes)
    if (relative.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

bool walkAt(int folder, const std::string& folderPath, const std::string& relative,
            const std::vector<std::string>& prefixes, const ItemVisitor& visitor) {
  // The names are read in full before the first visit, so a visitor may remove entries; one that
  // is gone by its turn is logged and skipped.
  for (const auto& name : listNames(folder)) {
    const std::string full = join(folderPath, name);
    struct stat st {};
    if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Unable to acquire attributes of %s\n%s", full.c_str(),
                 std::strerror(errno));
      continue;
    }
    if (S_ISLNK(st.st_mode)) continue;
    const bool isDirectory = S_ISDIR(st.st_mode);
    if (!visitor(full, isDirectory)) return false;
    if (!isDirectory) continue;
    const std::string childRelative = join(relative, name);
    // The excluded folder itself has already been reported; only what lies below it is left out.
    if (excluded(childRelative, prefixes)) continue;
    // A folder replaced by a link since it was reported is not entered.
    platform::UniqueFd child(::openat(folder, name.c_str(), kFolderFlags));
    if (!child) continue;
    if (!walkAt(child.get(), full, childRelative, prefixes, visitor)) return false;
  }
  return true;
}

}  // namespace

bool walkDirectoryTree(const std::string& root, const std::string& currentPath,
                       const std::vector<std::string>& excludedPrefixes, const ItemVisitor& visitor) {
  // Without O_NOFOLLOW the root itself may be a link; the levels below it may not.
  platform::UniqueFd top(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened counts as a finished walk, since false is kept for a visitor
  // that stopped it.
  if (!top) return true;
  platform::UniqueFd folder = openBelow(top.get(), splitLevels(currentPath));
  if (!folder) return true;
  // Passing currentPath on makes exclusions count from root: in a walk started at "a", the child b
  // is tested as "a/b".
  return walkAt(folder.get(), join(root, currentPath), currentPath, excludedPrefixes, visitor);
}

bool breadthFirstSearch(const std::string& start, const FolderFilter& filter, const ItemVisitor& visitor) {
  platform::UniqueFd top(::open(start.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!top) return false;
  struct Queued {
    std::vector<std::string> levels;  // below the start folder
    std::string path;
  };
  // Queued folders keep no descriptor (a wide tree would run out of them);
  // each is opened again level by level below the start, never through a link.
  std::deque<Queued> queue{{{}, start}};
  while (!queue.empty()) {
    Queued current = std::move(queue.front());
    queue.pop_front();
    platform::UniqueFd folder = openBelow(top.get(), current.levels);
    if (!folder) continue;
    for (const auto& name : listNames(folder.get())) {
      struct stat st {};
      if (::fstatat(folder.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
      const std::string full = join(current.path, name);
      const bool isDirectory = S_ISDIR(st.st_mode);
      if (visitor(full, isDirectory)) return true;
      // The filter decides only whether to descend; the folder has been shown to the visitor
      // either way.
      if (isDirectory && filter(full)) {
        auto levels = current.levels;
        levels.push_back(name);
        queue.push_back({std::move(levels), full});
      }
    }
  }
  return false;
}

}  // namespace installer
