/*
 * Opens a directory, works out a buffer size for its entries and reads them one by one, either in
 * place or as copies.
 */
#include "updatelib/bramble/retailer/DirectoryIterator.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "updatelib/bramble/retailer/exception.h"

namespace bramble_DirectoryIterator {
namespace {

long name_limit(const std::string& path) {
  const long limit = pathconf(path.c_str(), _PC_NAME_MAX);
  // pathconf gives -1 on an error or when there is no limit, and 255 then takes its place.
  return std::max(limit, 255L);
}

}  // namespace

DirectoryIterator::DirectoryIterator(const std::string& path) {
  const long before = name_limit(path);
  directory_.reset(internal_opendir(path.c_str()));
  const long after = name_limit(path);
  if (!directory_) throw bramble::detailed_exception("Unable to open directory");
  if (before != after) {
    directory_.reset();
    throw bramble::detailed_exception("Unable to get reliable name length information");
  }
  // A limit of 255 gives 277, so the minimum of 1048 applies.
  entry_size_ = std::max<std::size_t>(1048, static_cast<std::size_t>(after) + 22);
}

dirent* DirectoryIterator::readdir() { return ::readdir(directory_.get()); }

int DirectoryIterator::readdir_r(dirent* entry, dirent** result) {
  // A null from readdir means either the end or an error, and only errno tells them apart.
  errno = 0;
  const dirent* next = ::readdir(directory_.get());
  if (next == nullptr) {
    *result = nullptr;
    return errno;
  }
  // Copies just up to the name's terminator, as the record may be shorter than a full dirent.
  const std::size_t used = offsetof(dirent, d_name) + std::strlen(next->d_name) + 1;
  std::memcpy(entry, next, std::min(used, entry_size_));
  *result = entry;
  return 0;
}

DIR* internal_opendir(const char* path) { return ::opendir(path); }

int internal_open(const char* path, int flags, int mode) { return ::open(path, flags, mode); }

}  // namespace bramble_DirectoryIterator
