#pragma once

// The type of the file system a path lies on, from the kernel's mount table.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace engineshim {

// The type ("ext4", "ntfs3", ...) of the mount with the device number in a
// /proc/<pid>/mountinfo text, or nothing.
std::optional<std::string> mountTypeOfDevice(std::string_view mountinfo, dev_t device);
// The type of the file system holding the path (or, when it does not exist,
// its nearest existing parent), from /proc/self/mountinfo.
std::optional<std::string> fileSystemTypeOf(const char* path);
// The types the engine must not read extended attributes or forks from.
bool isNtfsType(std::string_view type);

}  // namespace engineshim
