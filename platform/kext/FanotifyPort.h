#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "platform/kext/KextPort.h"

namespace platform::kext {

// What a fanotify group marks: whole mounts, or whole file systems (every
// mount of them).
struct FanotifyMarks {
  std::vector<std::filesystem::path> mounts;
  std::vector<std::filesystem::path> fileSystems;
};

// Install settings "kext"/"FanotifyMounts" (default "/") and
// "kext"/"FanotifyFileSystems" (default none): paths, one a line, below the
// system root.
FanotifyMarks fanotifyMarksFromSettings();

// The backend over a fanotify group of class content. The control socket is
// the group: opening it creates the group, starts its reader thread and
// marks the mounts and file systems for opens and executions held for
// permission; registering accepts any key; closing it lets every held
// operation pass (as the kernel does when the process dies). Whoever reads
// the group (a channel waiting in its read, else the reader thread) allows
// this process's own opens, a whitelisted process's opens, and everything
// while no channel is served or too many operations are held already; it
// hands the rest to the channels, whichever reads first, and never waits for
// anything a held open could block. A channel builds the
// record when it reads a request: action 2 for an open, 8 for an execution
// (which then also comes as an open). Write opens cannot be told from reads,
// so 4 is never set.
std::shared_ptr<KextPort> makeFanotifyPort(FanotifyMarks marks);

}  // namespace platform::kext
