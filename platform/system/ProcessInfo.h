#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

// Facts about running processes, from /proc (always the real one: processes
// are not below the system root).
namespace platform {

// The executable file behind a process (/proc/<pid>/exe), or nothing. When the
// file was replaced or deleted after start, the kernel appends " (deleted)";
// that suffix is kept so callers can tell.
std::optional<std::string> processExecutablePath(pid_t pid);

struct ProcessRecord {
  pid_t pid = 0;
  pid_t parentPid = 0;
  uid_t realUid = 0;
  uid_t effectiveUid = 0;
  gid_t realGid = 0;
  gid_t effectiveGid = 0;
  std::string name;  // the kernel's short name (comm), at most 15 characters
};

// The process record, or nothing when the process does not exist (or cannot be read).
std::optional<ProcessRecord> processRecord(pid_t pid);

// When the process started, in clock ticks since boot ("starttime" of
// /proc/<pid>/stat): with the pid it names one process, as a reused pid gets
// a later start. Nothing when the process does not exist.
std::optional<std::uint64_t> processStartTime(pid_t pid);

// Seconds since the epoch at which the machine booted ("btime" of /proc/stat);
// the same in every process.
std::optional<int64_t> bootTime();

}  // namespace platform
