#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Mounting a file-server location through the product's two helper programs
// (VolumeAttach, VolumeDetach): child processes with an empty environment
// whose standard input and output are one end of a socket pair. Worker thread only.
namespace refresh::mirror {

inline constexpr const char* kVolumeAttachPath =
    "/Library/Quarix Anti-Virus/QuarixRefresh.app/Contents/Resources/VolumeAttach";
inline constexpr const char* kVolumeDetachPath =
    "/Library/Quarix Anti-Virus/QuarixRefresh.app/Contents/Resources/VolumeDetach";

// Mount causes (state 10).
inline constexpr int kMountCredentials = 0;
inline constexpr int kMountInvalidShare = 1;
inline constexpr int kMountNotFound = 2;
inline constexpr int kMountInvalidLocation = 3;

struct MountResult {
  bool failed = false;
  int cause = 0;
  std::string folder;      // the server location from now on
  std::string mountPoint;  // kept for the unmount
  std::uint16_t token = 0; // 0: nothing to unmount
};

struct MountHooks {
  std::function<void(const std::string&)> logLine;  // lines for the log server
  std::function<bool()> stopRequested;              // ends a wait for a helper early
};

MountResult mountLocation(const std::string& location, const std::string& user, const std::string& password,
                          const MountHooks& hooks);
// True when the helper answered 0.
bool unmountLocation(std::uint16_t token, const std::string& mountPoint, const MountHooks& hooks);

}  // namespace refresh::mirror
