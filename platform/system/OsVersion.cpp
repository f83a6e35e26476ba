/*
 * Keeps one emulated version for the whole process behind a mutex and hands out copies of it. A
 * scope saves the current version before setting its own and puts it back at its end, so nested
 * scopes must end in reverse order.
 */
#include "platform/system/OsVersion.h"

#include "platform/core/Mutex.h"

namespace platform {

namespace {
Mutex versionMutex;
OsVersion currentVersion QX_GUARDED_BY(versionMutex);  // the emulated version; tests replace it
}  // namespace

OsVersion OsVersion::fromKernelMajor(int kernelMajor) {
  // Kernel 20 gives 11.0.0 and 23 gives 14.0.0; below 20 the minor number carries the difference,
  // so 15 gives 10.11.0.
  if (kernelMajor >= 20) return OsVersion{kernelMajor - 9, 0, 0};
  return OsVersion{10, kernelMajor - 4, 0};
}

OsVersion osVersion() {
  MutexLock lock(versionMutex);
  return currentVersion;
}

void setOsVersion(const OsVersion& version) {
  MutexLock lock(versionMutex);
  currentVersion = version;
}

std::string kernelRelease() {
  // One copy supplies both numbers, so a concurrent change cannot mix two versions; 10.8.5 gives
  // "12.5.0".
  OsVersion v = osVersion();
  return std::to_string(v.kernelMajor()) + "." + std::to_string(v.patch) + ".0";
}

ScopedOsVersion::ScopedOsVersion(const OsVersion& version) : previous_(osVersion()) { setOsVersion(version); }

ScopedOsVersion::~ScopedOsVersion() { setOsVersion(previous_); }

}  // namespace platform
