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

// Whether `name` is that of a temporary file an atomic write of a file in the
// same folder made (".<target name>.XXXXXX"); one that is still there was left
// by a writer that ended before its rename.
bool isAtomicWriteTemporary(const std::string& name);
// Removes the temporaries that writes of `path` left; the number removed.
std::size_t removeAtomicWriteTemporaries(const std::filesystem::path& path);

}  // namespace platform::plist
