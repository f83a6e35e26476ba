#pragma once

// What the backends know of a held file: its record, built from the open
// descriptor, the process behind the operation and the mount table.

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/codec/UniqueFd.h"
#include "platform/core/Mutex.h"
#include "platform/kext/ProcessFacts.h"
#include "platform/kext/ScanInfo.h"

namespace platform::kext {

// The device of a mount table's "major:minor"; nothing when it does not read.
std::optional<dev_t> deviceNumber(std::string_view majorMinor);

// True for the types of network file systems (NFS, SMB, AFS, ...).
bool isNetworkFileSystemType(std::string_view type);

// The file-system type of each mounted device, from /proc/self/mountinfo,
// read again when a device is not known yet. Any thread.
class MountTable {
 public:
  // The type of the file system of `device`, on which `fd` lies ("" when
  // unknown).
  std::string typeOf(int fd, dev_t device);

 private:
  Mutex mutex_;
  std::map<dev_t, std::string> types_ QX_GUARDED_BY(mutex_);
};

// The records of held files, from the open descriptor, the process behind
// the operation and the mount table. /proc and /proc/self/fd are opened once:
// a lookup below them costs about half as much as one from the root; the
// process's name is kept per process (see ProcessFacts). Any thread.
class HeldFileFacts {
 public:
  HeldFileFacts();

  // The record of the file open as `fd`, held for the operation `action` of
  // process `pid`: size and change time from fstat, the path from
  // /proc/self/fd, effective user and command name from /proc/<pid> (a
  // process that is gone gives user -1 and no name), the mount's type as
  // `mountname`.
  scaninfo_s recordFor(int fd, pid_t pid, std::uint32_t action);
  // The same, from facts of `fd` the caller has just read (one fstat less).
  scaninfo_s recordFor(int fd, const struct stat& facts, pid_t pid, std::uint32_t action);

 private:
  // `known`: the file's facts, none when they could not be read.
  scaninfo_s recordOf(int fd, const struct stat* known, pid_t pid, std::uint32_t action);

  MountTable mounts_;
  ProcessFacts processes_;
  const UniqueFd ownFds_;  // /proc/self/fd, or none
};

// Reads up to `into.size()` bytes from the start of the file (the
// descriptor's offset is neither used nor moved); the count, 0 on failure.
std::size_t readContent(int fd, std::span<std::uint8_t> into);

}  // namespace platform::kext
