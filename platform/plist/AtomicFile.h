#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/value/Value.h"

namespace platform::plist {

// The whole content of a regular file, or nothing when it cannot be read.
std::optional<Data> readWholeFile(const std::filesystem::path& path);
// The same for a file the caller opened (and checked) itself: nothing when
// the descriptor is no regular file, cannot be read or holds more than
// `limit` bytes.
std::optional<Data> readWholeFile(int fd, std::size_t limit = SIZE_MAX);

}  // namespace platform::plist
