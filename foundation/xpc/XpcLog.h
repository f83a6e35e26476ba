#pragma once

#include <string>

#include "foundation/diaglog/Diagnostics.h"

// One diagnostics line of the XPC helpers under `tag`, with the source file's
// base name and line in front: "[<file>:<line>] <text>".
#define QME_XPC_LOG(tag, text)                                                      \
  quarix_diagnostics((tag), "[%s:%u] %s", quarix_diagnostics_srcbasename(__FILE__), \
                     static_cast<unsigned>(__LINE__), std::string(text).c_str())
