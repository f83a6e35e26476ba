#include "configd/policyd/PolicydInstance.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/core/SystemPath.h"

namespace configd {

PolicydInstance PolicydInstance::claim() {
  PolicydInstance instance;
  const std::filesystem::path path = platform::systemPath(kPolicydLockPath);
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  instance.lock = platform::FileLock::tryAcquire(path, true);
  if (instance.lock) {
    instance.outcome = Outcome::Claimed;
  } else if (errno == EWOULDBLOCK) {
    instance.outcome = Outcome::AlreadyRunning;
  } else {
    instance.outcome = Outcome::Unavailable;
    instance.error = errno;
  }
  return instance;
}

}  // namespace configd
