// The drives of sys/block, by the controller they hang from, with their volumes.

#include <sys/statvfs.h>

#include <cctype>
#include <map>

#include "platform/profiler/LinuxSystemProfiler.h"
#include "platform/profiler/MountTable.h"
#include "platform/profiler/ProbeFiles.h"
#include "platform/profiler/ProbeText.h"

namespace platform {

namespace fs = std::filesystem;
using namespace probe;

namespace {

constexpr std::uint64_t kSectorBytes = 512;

// "0000:00:1f.2": domain, bus, device and function of a PCI device.
bool isPciAddress(const std::string& name) {
  static const std::string kShape = "hhhh:hh:hh.d";
  if (name.size() != kShape.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (kShape[i] == 'h' && !std::isxdigit(c)) return false;
    if (kShape[i] == 'd' && (c < '0' || c > '7')) return false;
    if ((kShape[i] == ':' || kShape[i] == '.') && name[i] != kShape[i]) return false;
  }
  return true;
}

// The PCI device nearest the disk on its path in the device tree; empty for
// a disk on no PCI device.
std::string controllerOf(const fs::path& block) {
  std::error_code ec;
  const fs::path device = fs::canonical(block, ec);
  std::string controller;
  if (ec) return controller;
  for (const fs::path& part : device)
    if (isPciAddress(part.string())) controller = part.string();
  return controller;
}

// The volume UUIDs by device name, from the links of dev/disk/by-uuid.
std::map<std::string, std::string> volumeUuids(const fs::path& dev) {
  std::map<std::string, std::string> uuids;
  const fs::path folder = dev / "disk/by-uuid";
  for (const std::string& uuid : folderNames(folder)) {
    const std::string name = linkTargetName(folder / uuid);
    if (!name.empty()) uuids.emplace(name, uuid);
  }
  return uuids;
}

const Mount* mountOf(const std::vector<Mount>& mounts, const std::string& device, const std::string& name) {
  for (const Mount& mount : mounts)
    if ((!device.empty() && mount.device == device) || mount.source == "/dev/" + name) return &mount;
  return nullptr;
}

Dictionary volume(const fs::path& folder, const std::string& name, const std::vector<Mount>& mounts,
                  const std::map<std::string, std::string>& uuids) {
  Dictionary entry{{"_name", name}, {"bsd_name", name}};
  if (auto sectors = numberInFile(folder / "size")) entry.set("size", byteCountText(*sectors * kSectorBytes));
  if (auto uuid = uuids.find(name); uuid != uuids.end()) entry.set("volume_uuid", uuid->second);
  if (const Mount* mount = mountOf(mounts, firstLine(folder / "dev"), name)) {
    entry.set("mount_point", mount->mountPoint);
    struct statvfs stats {};
    if (::statvfs(mount->mountPoint.c_str(), &stats) == 0) {
      entry.set("free_space", byteCountText(static_cast<std::uint64_t>(stats.f_bavail) * stats.f_frsize));
    }
  }
  return entry;
}

}  // namespace

Array LinuxSystemProfiler::serialATAControllers() const {
  const std::vector<Mount> mounts = readMountTable(roots_.proc / "self/mountinfo");
  const auto uuids = volumeUuids(roots_.dev);
  // Controllers in address order; disks on no PCI device come last.
  std::map<std::pair<bool, std::string>, Array> controllers;
  const fs::path sysBlock = roots_.sys / "block";
  for (const std::string& name : folderNames(sysBlock, true)) {
    const fs::path block = sysBlock / name;
    std::error_code ec;
    // Loop, RAM and mapped devices have no device of their own.
    if (!fs::exists(block / "device", ec)) continue;
    std::string model = collapsedText(firstLine(block / "device/model"));
    Dictionary drive{{"_name", model.empty() ? name : model}, {"bsd_name", name}};
    if (auto rotational = numberInFile(block / "queue/rotational"); rotational && *rotational == 0)
      drive.set("spsata_rotational_rate", "Solid State");
    Array volumes;
    for (const std::string& part : folderNames(block, true)) {
      if (fs::exists(block / part / "partition", ec))
        volumes.push_back(volume(block / part, part, mounts, uuids));
    }
    // A file system on the whole disk.
    if (volumes.empty() && mountOf(mounts, firstLine(block / "dev"), name))
      volumes.push_back(volume(block, name, mounts, uuids));
    drive.set("volumes", std::move(volumes));
    const std::string controller = controllerOf(block);
    controllers[{controller.empty(), controller}].push_back(std::move(drive));
  }
  Array items;
  for (auto& [key, drives] : controllers) {
    items.push_back(Dictionary{{"_name", key.second.empty() ? std::string("other") : key.second},
                               {"_items", std::move(drives)}});
  }
  return items;
}

}  // namespace platform
