#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>

#include "platform/kext/FanotifyMarks.h"
#include "platform/kext/KextPort.h"

namespace platform::kext {

// How much a fanotify group holds, and for how long.
struct FanotifyLimits {
  // Operations offered and not yet answered; 0: a quarter of the
  // descriptor limit (each keeps a descriptor), at most 4096.
  std::size_t held = 0;
  // No operation is held longer: then it passes, with a log line.
  std::chrono::milliseconds scanTimeout{600000};
  // The mount table watched for mounts that come and go.
  std::filesystem::path mountTable = "/proc/self/mountinfo";
};

// Install setting "kext"/"ScanTimeout" (seconds, default 600).
FanotifyLimits fanotifyLimitsFromSettings();

// The backend over a fanotify group of class content. The control socket is
// the group: opening it creates the group, starts its reader thread, marks
// what `marks` chooses for opens and executions held for permission and
// follows the mount table from then on; registering accepts any key;
// closing it lets every held operation pass (as the kernel does when the
// process dies). Whoever reads the group (a channel waiting in its read,
// else the reader thread) allows at once this process's own opens, opens of
// anything but regular files, opens of a version of a file found clean, a
// whitelisted process's opens, and everything while no channel is served;
// it hands the rest to the channels, whichever reads first, and never waits
// for anything a held open could block. While as many operations are held
// as the limit allows, nobody reads: the kernel keeps the rest waiting. A
// channel builds the record when it reads a request: action 2 for an open,
// 8 for an execution (which then also comes as an open). Write opens cannot
// be told from reads, so 4 is never set.
std::shared_ptr<KextPort> makeFanotifyPort(FanotifyMarks marks, FanotifyLimits limits = {});

}  // namespace platform::kext
