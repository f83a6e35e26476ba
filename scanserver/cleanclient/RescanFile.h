#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "platform/codec/UniqueFd.h"

namespace cleanclient {

// A file opened for a rescan and its length.
struct RescanFile {
  platform::UniqueFd descriptor;
  std::uint64_t length = 0;
};

// Which file a path must still name when it is opened: what an earlier
// lstat found there.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
};

// Why a file could not be had: the error number of the open, or of the
// status (`atStatus`); EINVAL for what is no regular file, or no longer the
// file expected.
struct OpenFailure {
  int error = 0;
  bool atStatus = false;
};

// Opens a regular file read-only without ever waiting (O_NONBLOCK; the
// flag is cleared again for the reads): the file and its length, or why
// not. With `expected`, a link at the path is not followed.
std::variant<RescanFile, OpenFailure> openRegularFile(const std::string& path,
                                              const std::optional<FileIdentity>& expected = std::nullopt);

// Opens the file a scan client rescans, read-only. The open never waits: a
// FIFO without writer, or anything else that is no regular file, gets the
// open-failure line ("Failed to open '%s' for scanning (%d):%s", EINVAL) and
// nothing, as do a failed open (its error) and a failed status ("Failed to
// get stats for ..."); the lines go under the tag "scan".
std::optional<RescanFile> openForRescan(const std::string& path);

}  // namespace cleanclient
