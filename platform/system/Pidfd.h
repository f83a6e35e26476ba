#pragma once

// Process descriptors (pidfds): a pidfd names one process, never a later one
// given the same pid, so what was read of a pid after its pidfd was opened
// holds while the pidfd's process lives.

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "platform/codec/UniqueFd.h"

namespace platform {

// A pidfd of process `pid`; empty when there is none (gone, no descriptor
// left, a kernel without pidfds).
UniqueFd openPidfd(pid_t pid);

// False only when the pidfd's process is gone (a refused signal means it
// is there).
bool pidfdLives(int pidfd);

// The effective user of the pidfd's process, which lives (one call, kernels
// from 6.13); nothing when it is gone. Unsupported: the kernel cannot tell
// (then `pidfdLives` and /proc).
struct PidfdUser {
  bool unsupported = false;
  std::optional<uid_t> effective;
};
PidfdUser pidfdEffectiveUser(int pidfd);

}  // namespace platform
