#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/codec/UniqueFd.h"

namespace cleanclient {

// A file opened for a rescan and its length.
struct RescanFile {
  platform::UniqueFd descriptor;
  std::uint64_t length = 0;
};

// Opens the file a scan client rescans, read-only. The open never waits: a
// FIFO without writer, or anything else that is no regular file, gets the
// open-failure line ("Failed to open '%s' for scanning (%d):%s", EINVAL) and
// nothing, as do a failed open (its error) and a failed status ("Failed to
// get stats for ..."); the lines go under the tag "scan".
std::optional<RescanFile> openForRescan(const std::string& path);

}  // namespace cleanclient
