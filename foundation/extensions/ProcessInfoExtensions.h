#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// Which operating-system version runs (by kernel major number) and who a
// process or a user is (the process-information class's extensions). The
// version is the platform's emulated one (platform::osVersion()).
namespace foundation::NSProcessInfoExtensions {

inline constexpr unsigned kQMESystemMajorNumber5Leopard = 9;
inline constexpr unsigned kQMESystemMajorNumber6SnowLeopard = 10;
inline constexpr unsigned kQMESystemMajorNumber7Lion = 11;
inline constexpr unsigned kQMESystemMajorNumber8MountainLion = 12;
inline constexpr unsigned kQMESystemMajorNumber9Mavericks = 13;
inline constexpr unsigned kQMESystemMajorNumber10Yosemite = 14;
inline constexpr unsigned kQMESystemMajorNumber11ElCapitan = 15;

// The platform's not-found value.
inline constexpr long kNotFound = std::numeric_limits<long>::max();

// The kernel release up to its first "." as a number (14 for "14.5.0").
int systemMajorNumber();
// "10.<major - 4>".
std::string systemMajorString();
// "10.<digits>" gives digits + 4; anything else kNotFound.
long systemMajorNumberForSystemMajorString(std::string_view string);

struct OsVersionNumbers {
  unsigned long major = 10;
  unsigned long minor = 6;
  unsigned long patch = 0;
  bool operator==(const OsVersionNumbers&) const = default;
};
OsVersionNumbers osVersion();
// "%lu.%lu.%lu" of osVersion().
std::string osVersionString();

bool isMacOSX6OrBelow();
bool isMacOSX7OrAbove();
bool isMacOSX8MountainLion();
bool isMacOSX8OrAbove();
bool isMacOSX8OrBelow();
bool isMacOSX9OrAbove();
bool isMacOSX9Mavericks();
bool isMacOSX10Yosemite();
bool isMacOSX10YosemiteAndAbove();
bool isMacOSX11ElCapitanOrAbove();

// Called once with parent pid, real uid, effective uid, short name and an
// error text (nothing on success; zeros and no name on failure).
using ProcessInfoBlock =
    std::function<void(pid_t parentPid, uid_t realUid, uid_t effectiveUid,
                       const std::optional<std::string>& name, const std::optional<std::string>& error)>;
void processInfoForPid(pid_t pid, const ProcessInfoBlock& block);
// The executable path of the process (at most 4096 bytes), nothing when unreadable.
std::optional<std::string> processPathForPid(pid_t pid);
// The short name / full name of the user, nothing when there is none.
std::optional<std::string> posixNameForUid(uid_t uid);
std::optional<std::string> fullNameForUid(uid_t uid);

}  // namespace foundation::NSProcessInfoExtensions
