#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "foundation/scandefinition/ScanObject.h"

namespace scanagent {

// A mounted local volume and the number of files on it (0: unknown, as some
// file systems report no count).
struct LocalVolume {
  std::string path;
  std::uint64_t fileCount = 0;
};

// The mounted local volumes. One real implementation; tests give their own.
class LocalVolumes {
 public:
  virtual ~LocalVolumes() = default;
  virtual std::vector<LocalVolume> mountedLocalVolumes() = 0;
};

// The mounts a block device holds (the process's mount table), each counted
// by its inodes in use.
std::unique_ptr<LocalVolumes> systemLocalVolumes();

// What a scan of all local volumes expects.
struct VolumeCount {
  std::uint64_t total = 0;
  // A volume reported no count: only a counting walk can tell.
  bool unknown = false;
};

// `getLocalVolumeFileCount`: replaces the scan's items by the volumes and
// adds their counts. A volume of unknown count is scanned all the same.
VolumeCount getLocalVolumeFileCount(foundation::ScanObject& scan, LocalVolumes& volumes);

}  // namespace scanagent
