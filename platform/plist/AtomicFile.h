#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/value/Value.h"

namespace platform::plist {

// The whole content of a regular file, or nothing when it cannot be read.
std::optional<Data> readWholeFile(const std::filesystem::path& path);

}  // namespace platform::plist
