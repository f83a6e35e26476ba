#pragma once

#include <set>
#include <string>

#include "platform/value/Value.h"

namespace execinfo {

// The running processes from /proc whose short name (comm) is one of
// `names` (every process when it is empty): one dictionary each with "pid",
// "uid" (the effective user), "name", and where they can be read "path"
// (the executable) and "startTime" (seconds since 1970).
platform::Array runningProcesses(const std::set<std::string>& names);

}  // namespace execinfo
