#pragma once

#include <dirent.h>

#include <cstddef>
#include <memory>
#include <string>

namespace bramble_DirectoryIterator {

// Reads one directory with the C library, "." and ".." included.
class DirectoryIterator {
 public:
  // Throws bramble::detailed_exception "Unable to open directory", or
  // "Unable to get reliable name length information" when the directory's
  // name length limit changes while it is opened.
  explicit DirectoryIterator(const std::string& path);
  virtual ~DirectoryIterator() = default;
  DirectoryIterator(const DirectoryIterator&) = delete;
  DirectoryIterator& operator=(const DirectoryIterator&) = delete;

  // The next entry, or null at the end.
  dirent* readdir();
  // Copies the next entry into entry (direntSize() bytes) and returns 0; at
  // the end sets *result to null and returns the error number (0 for a clean
  // end).
  int readdir_r(dirent* entry, dirent** result);
  std::size_t direntSize() const { return entry_size_; }

 private:
  struct closer {
    void operator()(DIR* directory) const { closedir(directory); }
  };
  std::unique_ptr<DIR, closer> directory_;
  std::size_t entry_size_ = 0;
  std::unique_ptr<unsigned char[]> entry_;
};

// Forwarders to the C library.
DIR* internal_opendir(const char* path);
int internal_open(const char* path, int flags, int mode = 0);

}  // namespace bramble_DirectoryIterator
