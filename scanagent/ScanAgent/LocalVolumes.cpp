/*
 * Lists the process's mounts with their inodes in use, then turns such a list into a scan's items
 * and an expected file total. The counting works through the interface, so a test can supply its
 * own volumes.
 */
#include "scanagent/ScanAgent/LocalVolumes.h"

#include <sys/statvfs.h>

#include "foundation/scandefinition/ScanItem.h"
#include "platform/profiler/MountTable.h"

namespace scanagent {

namespace {

class SystemLocalVolumes : public LocalVolumes {
 public:
  std::vector<LocalVolume> mountedLocalVolumes() override {
    std::vector<LocalVolume> volumes;
    for (const auto& mount : platform::probe::readMountTable("/proc/self/mountinfo")) {
      struct statvfs status {};
      std::uint64_t count = 0;
      // With 1000 inodes and 400 free the count is 600. A failed call, or more free than total,
      // leaves 0 for unknown instead of wrapping the unsigned subtraction.
      if (::statvfs(mount.mountPoint.c_str(), &status) == 0 && status.f_files >= status.f_ffree)
        count = status.f_files - status.f_ffree;
      volumes.push_back({mount.mountPoint, count});
    }
    return volumes;
  }
};

}  // namespace

std::unique_ptr<LocalVolumes> systemLocalVolumes() { return std::make_unique<SystemLocalVolumes>(); }

VolumeCount getLocalVolumeFileCount(foundation::ScanObject& scan, LocalVolumes& volumes) {
  VolumeCount count;
  foundation::ScanItems items;
  for (const LocalVolume& volume : volumes.mountedLocalVolumes()) {
    items.push_back(foundation::ScanItem::make(volume.path));
    count.total += volume.fileCount;
    if (volume.fileCount == 0) count.unknown = true;
  }
  scan.setScanItems(std::move(items));
  return count;
}

}  // namespace scanagent
