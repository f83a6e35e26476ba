#pragma once

// Which mounts and file systems a fanotify group marks, chosen from the mount
// table, so that the choice follows mounts that come and go.

#include <sys/types.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/profiler/MountTable.h"

namespace platform::kext {

// Pseudo file systems, which hold no files to scan.
std::set<std::string> pseudoFileSystemTypes();

// What a fanotify group marks: each mount at or below `mounts` (the one
// holding each path included) with a mark of its own, and each file system
// mounted at or below `fileSystems` (likewise) with one mark for all its
// mounts. Types in `skippedTypes` (by default the pseudo ones) are never marked; network file systems
// are left out when `skipNetwork` is set.
struct FanotifyMarks {
  std::vector<std::filesystem::path> mounts;
  std::vector<std::filesystem::path> fileSystems;
  std::set<std::string> skippedTypes = pseudoFileSystemTypes();
  bool skipNetwork = false;
};

// One mount to be marked.
struct MarkTarget {
  std::string mountId;
  dev_t device = 0;
  std::filesystem::path path;  // a path on it (given to fanotify_mark)
  std::string type;
  bool fileSystem = false;  // a mark of its file system, else of the mount
  bool operator==(const MarkTarget&) const = default;
};

// The mounts of `table` that `marks` covers, in the table's order; of mounts
// on one mount point only the last, which hides the others.
std::vector<MarkTarget> markTargets(const FanotifyMarks& marks, const std::vector<probe::Mount>& table);

// From the install settings of group "kext": "FanotifyMounts" and
// "FanotifyFileSystems" (paths below the system root, one a line; when both
// are unset, every file system below the root that is not a network one),
// "SkippedFileSystemTypes" (types, one a line; default the pseudo ones).
FanotifyMarks fanotifyMarksFromSettings();

}  // namespace platform::kext
