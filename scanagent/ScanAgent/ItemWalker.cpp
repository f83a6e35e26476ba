#include "scanagent/ScanAgent/ItemWalker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <memory>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/codec/UniqueFd.h"
#include "scanserver/matchpath/MatchPath.h"

namespace scanagent {

namespace {

constexpr const char* kTag = "scan";

using Folder = std::unique_ptr<DIR, int (*)(DIR*)>;

// A folder of the walk. A top-level one may be a link (followed); one found
// inside must still be the folder lstat saw.
Folder openFolder(const std::string& path, const std::optional<cleanclient::FileIdentity>& expected) {
  const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (expected ? O_NOFOLLOW : 0);
  platform::UniqueFd fd(::open(path.c_str(), flags));
  if (!fd) return Folder(nullptr, ::closedir);
  if (expected) {
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || status.st_dev != expected->device || status.st_ino != expected->inode)
      return Folder(nullptr, ::closedir);
  }
  Folder folder(::fdopendir(fd.get()), ::closedir);
  if (folder) fd.release();
  return folder;
}

}  // namespace

ItemWalker::ItemWalker(const foundation::ScanItems& exclusions) {
  for (const auto& item : exclusions)
    if (item)
      if (auto path = item->path()) exclusions_.push_back(*path);
}

void ItemWalker::walkItems(const std::vector<std::string>& items, WalkTarget& target) const {
  for (const std::string& item : items) {
    if (target.shouldShutdown()) return;
    walkItem(item, target);
  }
}

void ItemWalker::walkItem(const std::string& item, WalkTarget& target) const {
  struct stat status {};
  const bool exists = ::stat(item.c_str(), &status) == 0;  // follows a linked item
  if (!exists || S_ISDIR(status.st_mode)) {
    std::string folder = item;
    if (folder.size() >= 2 && folder.back() == '/') folder.pop_back();
    // The item's own device: a mount listed first inside it hides nothing.
    if (exists) walkFolder(folder, status.st_dev, std::nullopt, target);
    return;
  }
  if (!S_ISREG(status.st_mode)) {
    quarix_diagnostics(kTag, "skipping '%s': neither a regular file nor a folder", item.c_str());
    return;
  }
  if (!matchExclusion(item, false)) target.file({item, std::nullopt});
}

void ItemWalker::walkFolder(const std::string& folder, dev_t device,
                            const std::optional<cleanclient::FileIdentity>& expected, WalkTarget& target) const {
  if (target.shouldShutdown()) return;
  if (folder.size() > kFolderLimit) return;
  const std::string prefix = folder == "/" ? folder : folder + "/";
  Folder dir = openFolder(folder, expected);
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = prefix + name;
    // A cut path could name another file: one that does not fit is left out.
    if (path.size() + 1 > kPathCapacity) continue;
    struct stat status {};
    // Relative to the folder as opened: no path resolved again from the top.
    if (::fstatat(::dirfd(dir.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (status.st_dev != device) continue;
    if (S_ISLNK(status.st_mode)) continue;
    if (target.shouldShutdown()) return;
    const cleanclient::FileIdentity identity{status.st_dev, status.st_ino};
    if (S_ISREG(status.st_mode)) {
      if (!matchExclusion(path, false)) target.file({path, identity});
    } else if (S_ISDIR(status.st_mode)) {
      if (!matchExclusion(path, true)) walkFolder(path, device, identity, target);
    }
  }
}

bool ItemWalker::matchExclusion(const std::string& path, bool isDirectory) const {
  for (const std::string& exclusion : exclusions_) {
    if (exclusion.size() >= kPathCapacity + 1) {
      quarix_diagnostics(kTag, "exclusion path too long '%s'", exclusion.c_str());
      continue;
    }
    // Such an exclusion is for files only.
    if (isDirectory && exclusion.size() >= 2 && exclusion.compare(exclusion.size() - 2, 2, "//") == 0) continue;
    // A pattern that does not fit with its terminator matches nothing.
    if (exclusion.size() + 1 > kPathCapacity) continue;
    if (match_path(path.c_str(), exclusion.c_str(), isDirectory ? 1 : 0) == 1) return true;
  }
  return false;
}

std::optional<cleanclient::RescanFile> openWalkedFile(const WalkedFile& file) {
  auto opened = cleanclient::openRegularFile(file.path, file.identity);
  if (auto* found = std::get_if<cleanclient::RescanFile>(&opened)) return std::move(*found);
  return std::nullopt;
}

}  // namespace scanagent
