#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/profiler/SystemProfiler.h"

// The system profiler on Linux, from what the kernel tells:
//   SPHardwareDataType   DMI (sys/class/dmi/id) for the model, the serial
//                        number, proc/cpuinfo (and cpufreq) for the processor,
//                        the DMI memory devices or proc/meminfo for the size;
//   SPMemoryDataType     the DMI memory devices (sys/firmware/dmi/entries/17-*,
//                        readable by root only): speed and type of each module;
//   SPSerialATADataType  one controller per PCI device that drives disks of
//                        sys/block hang from, in address order, its disks by
//                        name with their mounted partitions (statvfs of the
//                        mount point, UUIDs from dev/disk/by-uuid);
//   SPDisplaysDataType   one graphics device per DRM card (sys/class/drm),
//                        its connected connectors as displays (name from the
//                        EDID, resolution from the first mode).
//   SPFirewallDataType   the kernel's nftables rule set (FirewallProbe.h).
namespace platform {

class LinuxSystemProfiler : public SystemProfiler {
 public:
  // Where the kernel's files are read; tests point them at a tree of their own.
  struct Roots {
    std::filesystem::path sys = "/sys";
    std::filesystem::path proc = "/proc";
    std::filesystem::path dev = "/dev";
  };

  LinuxSystemProfiler();
  // `serialNumber` answers the machine's serial number (machineSerial() by
  // default); `ruleset` the nftables rule set in JSON (none: no firewall report).
  LinuxSystemProfiler(Roots roots, std::function<std::optional<std::string>()> serialNumber,
                      std::function<std::optional<std::string>(std::string* error)> ruleset = {});

  std::optional<Value> report(std::string_view dataType, std::string* error) override;

 private:
  Dictionary hardwareOverview() const;
  std::optional<Dictionary> memorySlots() const;
  Array serialATAControllers() const;
  Array graphicsDevices() const;

  Roots roots_;
  std::function<std::optional<std::string>()> serialNumber_;
  std::function<std::optional<std::string>(std::string* error)> ruleset_;
};

}  // namespace platform
