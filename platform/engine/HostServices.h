#pragma once

// The host program's platform functions, bound by name (the engine links
// nothing of the host). The engine opens and reads its own files only
// through them.

#include <string>

#include "platform/engine/Qavi.h"

namespace qavi {

struct HostServices {
  decltype(&VENG_open) open = nullptr;
  decltype(&VENG_read) read = nullptr;
  decltype(&VENG_close) close = nullptr;
  decltype(&VENGi_fstat) fstat = nullptr;
  decltype(&VENGi_lseek) lseek = nullptr;
};

// Bound once per process; null when the host does not export them all.
const HostServices* hostServices();

enum class ReadOutcome { kOk, kMissing, kFailed };
// Reads a whole regular file through the host.
ReadOutcome readHostFile(const std::string& path, std::string& bytes);

// The threat data's folder: $QUARIX_ROOT (empty or unset: "/") followed by
// the place of "/Library/Quarix Anti-Virus/VDL/" on this machine.
std::string dataFolder();

}  // namespace qavi
