#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

// The install launcher as a child of the daemon, and what its pid and status
// file says about it. The launcher holds an exclusive flock on that file
// while it runs; the lock, not the pid (which may be reused), tells whether
// it still runs.
namespace refresh::cycle {

inline constexpr const char* kLauncherPath =
    "/Library/Quarix Anti-Virus/QuarixRefresh.app/Contents/Resources/QuarixHandoff";

// Starts `program` with the package path in a new session, its standard
// streams on /dev/null, no other descriptor, default SIGPIPE, an empty
// signal mask and an environment empty but for QUARIX_ROOT (without which a
// sandboxed daemon would install into "/"). The child's pid, or -1 (errno).
pid_t startLauncher(const std::string& program, const std::string& packagePath);

struct LauncherStatus {
  std::int32_t pid = 0;
  std::int32_t word = 0;  // INT_MAX while it runs, then 0 or the deployer's exit code
};
// The status file (a system path); nothing when missing or short.
std::optional<LauncherStatus> readLauncherStatus(const std::string& statusFile);

enum class LockState { held, free, unknown };
// Tries the launcher's lock without waiting; taken, it is released at once.
LockState launcherLock(const std::string& statusFile);

}  // namespace refresh::cycle
