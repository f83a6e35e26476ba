/*
 * Tries once to take the daemon's lock file and sorts the result into three outcomes; the lock
 * travels in the returned value, whose owner must keep it.
 */
#include "configd/policyd/PolicydInstance.h"

#include <cerrno>

namespace configd {

PolicydInstance PolicydInstance::claim() {
  PolicydInstance instance;
  const auto path = platform::privateLockPath(kPolicydLockName);
  if (path) instance.lock = platform::FileLock::tryAcquire(*path, true, platform::kPrivateLockMode);
  if (instance.lock) {
    instance.outcome = Outcome::Claimed;
  } else if (errno == EWOULDBLOCK) {
    // A non-blocking flock reports this error when somebody else holds the lock.
    instance.outcome = Outcome::AlreadyRunning;
  } else {
    instance.outcome = Outcome::Unavailable;
    instance.error = errno;
  }
  return instance;
}

}  // namespace configd
