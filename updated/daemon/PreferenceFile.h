#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/value/Value.h"

namespace refresh {

// The user the update preference files must belong to: install setting
// "updated"/"PreferencesOwner" (a number; default root, on a sandbox root its owner).
uid_t preferencesOwner();

// One of the daemon's preference files. It is examined and read through one
// descriptor, opened without following a link and without blocking, so a
// link, a FIFO or a file swapped in between the check and the read is never
// read. What exists and is not a regular file of `owner` is deleted unread
// (with a system-log line once deleted). Nothing for an absent, refused or
// unparsable file.
std::optional<platform::Value> readPreferenceFile(const std::string& path, uid_t owner);

}  // namespace refresh
