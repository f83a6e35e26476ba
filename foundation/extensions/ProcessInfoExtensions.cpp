/*
 * Answers questions about the running system and about processes and users by reshaping what the
 * platform layer returns. The system checks all compare the kernel's major number, while the
 * version triple comes from a separate platform call. Process and user lookups turn a missing
 * record into an empty result or, for the block form, into an error text.
 */
#include "foundation/extensions/ProcessInfoExtensions.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "foundation/extensions/StringExtensions.h"
#include "platform/system/OsVersion.h"
#include "platform/system/ProcessInfo.h"
#include "platform/system/Users.h"

namespace foundation::NSProcessInfoExtensions {

int systemMajorNumber() {
  std::string release = platform::kernelRelease();
  // Without a dot find returns npos and substr keeps the whole release.
  return static_cast<int>(NSStringExtensions::unsignedLongLongValue(release.substr(0, release.find('.'))));
}

// The offset is 4: kernel 14 gives "10.10".
std::string systemMajorString() { return "10." + std::to_string(systemMajorNumber() - 4); }

long systemMajorNumberForSystemMajorString(std::string_view string) {
  auto dot = string.find('.');
  if (dot == std::string_view::npos) return kNotFound;
  std::string_view first = string.substr(0, dot), second = string.substr(dot + 1);
  // Exactly one dot is accepted, so "10.10" gives 14 while "10.10.5" is not found.
  if (first != "10" || second.empty() || second.find('.') != std::string_view::npos) return kNotFound;
  // Nine digits at most keep the sum within a 32-bit long as well.
  if (second.find_first_not_of("0123456789") != std::string_view::npos || second.size() > 9) return kNotFound;
  return static_cast<long>(NSStringExtensions::unsignedLongLongValue(second)) + 4;
}

OsVersionNumbers osVersion() {
  platform::OsVersion v = platform::osVersion();
  // A negative part would wrap to a huge unsigned number, so the struct's defaults, 10.6.0, are
  // returned instead.
  if (v.major < 0 || v.minor < 0 || v.patch < 0) return {};
  return {static_cast<unsigned long>(v.major), static_cast<unsigned long>(v.minor),
          static_cast<unsigned long>(v.patch)};
}

std::string osVersionString() {
  OsVersionNumbers v = osVersion();
  // Three 64-bit numbers of up to 20 digits, two dots and the terminator need 63 bytes.
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu", v.major, v.minor, v.patch);
  return text;
}

bool isMacOSX6OrBelow() { return systemMajorNumber() < 11; }
bool isMacOSX7OrAbove() { return systemMajorNumber() > 10; }
bool isMacOSX8MountainLion() { return systemMajorNumber() == 12; }
bool isMacOSX8OrAbove() { return systemMajorNumber() > 11; }
bool isMacOSX8OrBelow() { return systemMajorNumber() < 13; }
bool isMacOSX9OrAbove() { return systemMajorNumber() > 12; }
bool isMacOSX9Mavericks() { return systemMajorNumber() == 13; }
bool isMacOSX10Yosemite() { return systemMajorNumber() == 14; }
bool isMacOSX10YosemiteAndAbove() { return systemMajorNumber() > 13; }
bool isMacOSX11ElCapitanOrAbove() { return systemMajorNumber() > 14; }

void processInfoForPid(pid_t pid, const ProcessInfoBlock& block) {
  if (auto record = platform::processRecord(pid)) {
    block(record->parentPid, record->realUid, record->effectiveUid, record->name, std::nullopt);
    return;
  }
  // A process that exists but could not be read is a failed read; one that
  // does not exist has no record.
  struct stat st {};
  // The pid must be positive, so zero and negative values are reported as not found without a look
  // at /proc.
  bool exists = pid > 0 && stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0;
  block(0, 0, 0, std::nullopt,
        std::string(exists ? "Failed to read data from sysctl." : "No process info found"));
}

std::optional<std::string> processPathForPid(pid_t pid) {
  auto path = platform::processExecutablePath(pid);
  // An overlong path is refused whole, not cut, since a shortened path would name another file.
  if (!path || path->size() > 4096) return std::nullopt;
  return path;
}

std::optional<std::string> posixNameForUid(uid_t uid) {
  auto user = platform::userByUid(uid);
  if (!user) return std::nullopt;
  return user->name;
}

std::optional<std::string> fullNameForUid(uid_t uid) {
  auto user = platform::userByUid(uid);
  if (!user) return std::nullopt;
  // An account without a full name is shown by its short name.
  return user->fullName.empty() ? user->name : user->fullName;
}

}  // namespace foundation::NSProcessInfoExtensions
