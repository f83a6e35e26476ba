#pragma once

#include <optional>

#include "platform/system/FileLock.h"

namespace configd {

// The lock that makes a process the one configuration daemon of the machine,
// in the folder of lock files only the daemon's user may enter.
inline constexpr const char* kPolicydLockName = "configd.lock";

// The exclusive flock on platform::privateLockPath(kPolicydLockName), taken
// without waiting (the folder and the file are made when missing). The
// kernel releases it when the process ends, however it ends.
struct PolicydInstance {
  enum class Outcome { Claimed, AlreadyRunning, Unavailable };
  Outcome outcome = Outcome::Unavailable;
  int error = 0;  // errno when Unavailable
  std::optional<platform::FileLock> lock;

  static PolicydInstance claim();
};

}  // namespace configd
