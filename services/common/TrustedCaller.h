#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "platform/xpc/Connection.h"

namespace services {

// Whether a peer may use one of the services: root (by its credentials from
// SO_PEERCRED), or a process signed by the maker.
bool isTrustedCaller(pid_t pid, uid_t effectiveUid);
bool isTrustedConnection(const platform::xpc::Connection& connection);

// Whether a path may be acted on: anywhere on a real root; in a sandbox run
// ($QUARIX_ROOT), only below the sandbox (never the sandbox itself). The path
// is judged with its links resolved as far as it exists.
bool insideSystemRoot(const std::filesystem::path& path);

}  // namespace services
