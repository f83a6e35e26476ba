#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The install launcher's pieces: where it looks for the deployer, which
// paths it trusts, what it records.
namespace handoff {

// The pid and status file and what its status word holds while the launcher runs.
inline constexpr const char kStatusFilePlace[] = "/var/run/.com.quarix.qau.quarixhandoff.pid";
inline constexpr std::int32_t kRunning = 2147483647;
inline constexpr std::size_t kMaxPackagePath = 1024;

// The candidate bundles of a package path, in the order they are tried.
std::vector<std::string> candidateBundles(const std::string& packagePath);
std::string deployerOf(const std::string& bundle);

// Whether every component of the absolute path, from "/" down, is no link,
// belongs to root or `trustedOwner`, and is writable by nobody else (a
// sticky folder excepted: others cannot replace what they do not own in
// it). Nothing when trusted, else why not.
std::optional<std::string> untrustedComponent(const std::string& path, uid_t trustedOwner);

// The status word for a wait: the exit code, 128 + the signal that ended
// the deployer, 255 when the wait itself failed; never 0 unless it succeeded.
std::int32_t statusWordFor(bool waited, int waitStatus);

// Whether this process runs in a systemd service's own control group (so
// stopping that service would end it too); false once it has its own scope.
bool inServiceControlGroup(const std::string& procSelfCgroup);

// The whole launcher; answers its exit status.
int handoffMain(int argc, char** argv);

}  // namespace handoff
