#pragma once

#include <optional>
#include <string>

// The platform vendor's seal on Linux: a file that belongs to an installed
// Debian package and whose MD5 digest still equals the one the package
// recorded in systemPath("/var/lib/dpkg/info/<package>.md5sums").
namespace platform::codesign {

enum class VendorSeal {
  NotPackaged,  // no installed package lists the file
  Intact,       // listed, digest matches
  Modified,     // listed, digest differs (or the file cannot be read)
};

// `contentFd` (optional, -1 for none) is read instead of the path, for a
// running process whose file is held open.
VendorSeal vendorSeal(const std::string& path, int contentFd = -1);

}  // namespace platform::codesign
