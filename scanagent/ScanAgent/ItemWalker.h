#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "foundation/scandefinition/ScanItem.h"
#include "scanserver/cleanclient/RescanFile.h"

namespace scanagent {

// A file the walk found: its path and, for a file found inside a folder,
// what lstat saw there (the file sent must still be that one).
struct WalkedFile {
  std::string path;
  std::optional<cleanclient::FileIdentity> identity;
};

// What a walk asks of the scan it walks for (the runner thread sending, the
// counting thread counting).
class WalkTarget {
 public:
  virtual ~WalkTarget() = default;
  virtual bool shouldShutdown() const = 0;
  virtual void file(const WalkedFile& file) = 0;
};

// Turns a scan's items into files: each top-level item in order, folders
// walked on the item's own device without following links, paths that do
// not fit 1024 bytes skipped (never cut, which could name another file),
// the scan's exclusions applied. One walker per thread.
class ItemWalker {
 public:
  // The longest folder path that is walked, in bytes.
  static constexpr std::size_t kFolderLimit = 1022;
  // The path buffer, terminator included.
  static constexpr std::size_t kPathCapacity = 1024;

  explicit ItemWalker(const foundation::ScanItems& exclusions);

  // The rule for each top-level item, in order; ends early on a stop.
  void walkItems(const std::vector<std::string>& items, WalkTarget& target) const;
  // `matchExclusion:isDirectory:`.
  bool matchExclusion(const std::string& path, bool isDirectory) const;

 private:
  void walkItem(const std::string& item, WalkTarget& target) const;
  void walkFolder(const std::string& folder, dev_t device, const std::optional<cleanclient::FileIdentity>& expected,
                  WalkTarget& target) const;

  std::vector<std::string> exclusions_;
};

// The file a walk found, opened for sending: a regular file only (what
// lstat saw, for a walked one), never waiting on a FIFO or a device.
std::optional<cleanclient::RescanFile> openWalkedFile(const WalkedFile& file);

}  // namespace scanagent
