#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The folder below which every absolute path the system names lives:
// $QUARIX_ROOT, or "/" when it is unset or empty. Read on every call so a
// test (or a child process) can point the whole system somewhere else.
std::filesystem::path systemRoot();

// Who stands for root below the system root: 0 on "/"; in a sandbox root, the
// owner of its folder (the user who made it), 0 when it cannot be read.
uid_t systemRootOwner();

// Maps an absolute system path to its place here (SystemLayout.h), then below
// the root. A relative path is returned unchanged.
std::string systemPath(std::string_view absolutePath);

}  // namespace platform
