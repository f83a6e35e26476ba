#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/value/Value.h"

namespace platform::plist {

// The whole content of a regular file, or nothing when it cannot be read.
std::optional<Data> readWholeFile(const std::filesystem::path& path);
// The rest of an open descriptor's content, or nothing when reading fails.
std::optional<Data> readWholeDescriptor(int fd);

}  // namespace platform::plist
