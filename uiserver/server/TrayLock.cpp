/*
 * Takes an flock on a per-user file and hands the open descriptor to the TrayLock, whose lifetime
 * is then the lock's.
 */
#include "uiserver/server/TrayLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/ipc/RegisteredName.h"

namespace uiserver {

std::filesystem::path trayLockPath() {
  // Beside the user's folder of names.
  return platform::ipc::userNamesDirectory().parent_path() / "QuarixTray.lock";
}

TrayLock::Result TrayLock::acquire(std::optional<TrayLock>& lock) {
  const std::filesystem::path path = trayLockPath();
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  ::chmod(path.parent_path().c_str(), 0700);
  // O_CLOEXEC keeps launched programs from inheriting the descriptor and with it the lock;
  // O_NOFOLLOW refuses a symbolic link as the lock file.
  platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return Result::Failed;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return errno == EWOULDBLOCK ? Result::HeldByAnother : Result::Failed;
  lock.emplace(TrayLock(std::move(fd)));
  return Result::Acquired;
}

}  // namespace uiserver
