#include "updatelib/QU/VanishedFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/codec/UniqueFd.h"

namespace QU {

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

struct DirCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

// One folder found by the walk: its path below the root and where it hangs.
struct Folder {
  std::string relative;      // empty for the root
  std::size_t parent = 0;    // index of the enclosing folder
  std::string leaf;          // its name in the parent
};

// Opens the folder at index by walking down from the root, one level at a
// time, never through a link.
platform::UniqueFd openFolder(int rootFd, const std::vector<Folder>& folders, std::size_t index) {
  std::vector<const std::string*> leaves;
  for (std::size_t i = index; i != 0; i = folders[i].parent) leaves.push_back(&folders[i].leaf);
  platform::UniqueFd current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
  for (auto leaf = leaves.rbegin(); leaf != leaves.rend() && current; ++leaf)
    current = platform::UniqueFd(::openat(current.get(), (*leaf)->c_str(), kFolderFlags));
  return current;
}

bool isFolderEntry(int folderFd, const dirent& entry) {
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_DIR;
  struct stat info {};
  return ::fstatat(folderFd, entry.d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

bool removeVanished(const std::string& root, const FileStatusMap& records,
                    const std::set<std::string>& protectedNames) {
  platform::UniqueFd rootFd(::open(root.c_str(), kFolderFlags));
  if (!rootFd) {
    if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) return false;  // nothing was decoded into it
    throw std::runtime_error("Unable to open directory " + root);
  }
  std::vector<Folder> folders{Folder{}};
  bool deleted = false;
  std::string relative;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    platform::UniqueFd folderFd = openFolder(rootFd.get(), folders, i);
    const std::string full = folders[i].relative.empty() ? root : root + "/" + folders[i].relative;
    if (!folderFd) throw std::runtime_error("Unable to open directory " + full);
    const int readFd = ::fcntl(folderFd.get(), F_DUPFD_CLOEXEC, 0);
    std::unique_ptr<DIR, DirCloser> directory(readFd >= 0 ? ::fdopendir(readFd) : nullptr);
    if (!directory) {
      if (readFd >= 0) ::close(readFd);
      throw std::runtime_error("Unable to open directory " + full);
    }
    const std::string prefix = folders[i].relative.empty() ? std::string() : folders[i].relative + "/";
    // Only files go here, so deleting them after the folder is read changes
    // no other folder's listing.
    std::vector<std::string> doomed;
    while (const dirent* entry = ::readdir(directory.get())) {
      const std::string_view leaf(entry->d_name);
      if (leaf == "." || leaf == "..") continue;
      relative.assign(prefix).append(leaf);
      if (protectedNames.count(relative) != 0) continue;
      if (isFolderEntry(folderFd.get(), *entry))
        folders.push_back(Folder{relative, i, std::string(leaf)});
      else if (records.count(relative) == 0)
        doomed.emplace_back(leaf);
    }
    for (const auto& leaf : doomed) (void)::unlinkat(folderFd.get(), leaf.c_str(), 0);
    deleted = deleted || !doomed.empty();
  }
  // Deepest found first; a folder that still holds anything stays.
  platform::UniqueFd parent;
  std::size_t opened = 0;
  for (std::size_t i = folders.size(); i-- > 1;) {
    // Siblings are listed together: their parent is opened once.
    if (!parent || opened != folders[i].parent) {
      opened = folders[i].parent;
      parent = openFolder(rootFd.get(), folders, opened);
    }
    if (parent) (void)::unlinkat(parent.get(), folders[i].leaf.c_str(), AT_REMOVEDIR);
  }
  return deleted;
}

}  // namespace QU
