#pragma once

#include <filesystem>
#include <string>
#include <vector>

// The mounts of proc/self/mountinfo.
namespace platform::probe {

struct Mount {
  std::string id;          // the mount's number
  std::string device;      // "major:minor"
  std::string mountPoint;  // unescaped
  std::string source;      // "/dev/sda1", ...
  std::string type;        // "ext4", "tmpfs", ...
};

// In the table's order; lines that do not read are skipped.
std::vector<Mount> readMountTable(const std::filesystem::path& mountinfo);

}  // namespace platform::probe
