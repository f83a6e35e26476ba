#pragma once

#include <string>

// The operating-system version the system believes it runs on. The code was
// written against a desktop platform whose version tests (10.x, kernel major
// numbers) pick code paths; on Linux we report an emulated version, 10.11
// (kernel major 15) unless a test sets another, so every such test takes the
// path of a current system.
namespace platform {

struct OsVersion {
  int major = 10;
  int minor = 11;
  int patch = 0;

  // Kernel major number of the version: minor + 4 for 10.x (15 for 10.11).
  int kernelMajor() const { return major == 10 ? minor + 4 : major + 9; }
  // The version of a kernel major number (15 -> 10.11.0).
  static OsVersion fromKernelMajor(int kernelMajor);
  bool operator==(const OsVersion&) const = default;
};

// The emulated version (default 10.11.0).
OsVersion osVersion();
// Replaces the emulated version for the whole process (tests).
void setOsVersion(const OsVersion& version);
// The kernel release text the platform's uname would give: "15.0.0" for 10.11.
std::string kernelRelease();

// Sets the emulated version for one scope and restores the previous one.
class ScopedOsVersion {
 public:
  explicit ScopedOsVersion(const OsVersion& version);
  ~ScopedOsVersion();
  ScopedOsVersion(const ScopedOsVersion&) = delete;
  ScopedOsVersion& operator=(const ScopedOsVersion&) = delete;

 private:
  OsVersion previous_;
};

}  // namespace platform
