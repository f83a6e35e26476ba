/*
 * Finds scan files in user homes and in the shared folder, and hands each one out as an object
 * that can be read and deleted later. The collector walks down each home one folder at a time
 * through descriptors, and the files found in a scans folder share its open descriptor, so reading
 * and deleting reach that same folder even if its path has since been redirected. The read repeats
 * the type and owner checks of the listing, because an entry can be swapped in between. Files of
 * the shared folder carry neither owner nor descriptor and are handled by path.
 */
#include "configd/scans/OlderScanFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "foundation/extensions/FileManagerExtensions.h"
#include "platform/core/SystemLayout.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/AtomicFile.h"
#include "platform/plist/Plist.h"
#include "platform/system/Users.h"

namespace configd::scans {

using platform::UniqueFd;
using platform::Value;

namespace {

// Older scan files are a few kilobytes; anything far larger is no scan.
constexpr std::size_t kLargestScanFile = 1 << 20;

std::vector<std::string> namesIn(int folder) {
  std::vector<std::string> names;
  // fdopendir takes over its descriptor and closedir closes it, so a duplicate is listed and the
  // caller's stays open. Both share one read position: a second listing through `folder` would
  // start where this one ended.
  const int listing = ::dup(folder);
  if (listing < 0) return names;
  DIR* dir = ::fdopendir(listing);
  if (!dir) {
    ::close(listing);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  // readdir gives no fixed order; sorting makes the order of the take-over repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// O_NOFOLLOW guards only the last component of a path, so `name` must be a single component.
UniqueFd openFolderAt(int at, const std::string& name) {
  return UniqueFd(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The home's scans folder, reached without following a link; nothing when
// it is missing or a link (told to `skipped`).
UniqueFd scansFolderOf(int home, const std::string& homePath,
                       const std::function<void(const std::string&)>& skipped) {
  std::istringstream components{platform::homePlace(kOlderScansFolder)};
  std::string path = homePath;
  // A duplicate, because each step of the loop closes the folder it leaves, and `home` still
  // belongs to the caller.
  UniqueFd folder(::dup(home));
  for (std::string component; std::getline(components, component, '/');) {
    path += "/" + component;
    UniqueFd next = openFolderAt(folder.get(), component);
    if (!next) {
      // The failed open does not tell a link from a missing folder, so the entry itself is looked
      // at; a missing folder is passed over silently.
      struct stat status {};
      if (::fstatat(folder.get(), component.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISLNK(status.st_mode)) {
        skipped("Left '" + path + "' alone: a symbolic link is not followed below a home");
      }
      return UniqueFd();
    }
    folder = std::move(next);
  }
  return folder;
}

void collectHomeFiles(std::vector<OlderScanFile>& files,
                      const std::function<void(const std::string&)>& skipped) {
  const std::string homeRoot = platform::systemPath(platform::userHomeRoot());
  UniqueFd root(::open(homeRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root) return;
  for (const std::string& user : namesIn(root.get())) {
    const std::string homePath = homeRoot + "/" + user;
    UniqueFd home = openFolderAt(root.get(), user);
    struct stat homeStatus {};
    // The owner of the home folder itself decides whose files count below it.
    if (!home || ::fstat(home.get(), &homeStatus) != 0) continue;
    auto folder = std::make_shared<UniqueFd>(scansFolderOf(home.get(), homePath, skipped));
    if (!*folder) continue;
    const std::string folderPath = homePath + "/" + platform::homePlace(kOlderScansFolder);
    for (const std::string& name : namesIn(folder->get())) {
      if (!foundation::NSFileManagerExtensions::wildcardComponentMatches(kOlderScanFilePattern, name))
        continue;
      const std::string path = folderPath + "/" + name;
      struct stat status {};
      if (::fstatat(folder->get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
      // The status is that of the entry, not of a link's target, so a link fails the regular-file
      // test even when it points to a file of the right owner.
      if (!S_ISREG(status.st_mode) || status.st_uid != homeStatus.st_uid) {
        skipped("Left the '" + path + "' file alone: it is not a regular file of the home's owner");
        continue;
      }
      files.emplace_back(path, folder, name, homeStatus.st_uid);
    }
  }
}

}  // namespace

OlderScanFile::OlderScanFile(std::string path, std::shared_ptr<UniqueFd> folder, std::string name,
                             uid_t homeOwner)
    : path_(std::move(path)), folder_(std::move(folder)), name_(std::move(name)), homeOwner_(homeOwner) {}

OlderScanFile::OlderScanFile(std::string path) : path_(std::move(path)) {}

OlderScanFile::Content OlderScanFile::read(Value* content) const {
  if (!homeOwner_) {
    struct stat status {};
    if (::lstat(path_.c_str(), &status) != 0) return Content::Gone;
    auto value = platform::plist::read(path_);
    if (!value) return Content::Unreadable;
    *content = std::move(*value);
    return Content::Read;
  }
  // O_NONBLOCK keeps the open from waiting for a writer if the entry has become a FIFO; the fstat
  // below then refuses it.
  UniqueFd file(::openat(folder_->get(), name_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return errno == ENOENT ? Content::Gone : Content::Refused;
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != *homeOwner_) {
    return Content::Refused;
  }
  // A file of exactly 1048576 bytes is still read.
  if (static_cast<std::uint64_t>(status.st_size) > kLargestScanFile) return Content::Unreadable;
  auto bytes = platform::plist::readWholeDescriptor(file.get());
  auto value = bytes ? platform::plist::decode(*bytes) : std::nullopt;
  if (!value) return Content::Unreadable;
  *content = std::move(*value);
  return Content::Read;
}

// Unlinking removes the entry and never a link's target; false also when the entry is already
// gone.
bool OlderScanFile::remove() const {
  if (!homeOwner_) return ::unlink(path_.c_str()) == 0;
  return ::unlinkat(folder_->get(), name_.c_str(), 0) == 0;
}

std::vector<OlderScanFile> collectOlderScanFiles(const std::function<void(const std::string&)>& skipped) {
  std::vector<OlderScanFile> files;
  collectHomeFiles(files, skipped);
  foundation::Error error;
  const std::string shared =
      platform::systemPath(std::string("/") + kOlderScansFolder + "/" + kOlderScanFilePattern);
  if (auto matches = foundation::NSFileManagerExtensions::matchesForWildCardedPath(shared, &error)) {
    for (std::string& path : *matches) files.emplace_back(std::move(path));
  }
  return files;
}

}  // namespace configd::scans
