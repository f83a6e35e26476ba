#include "platform/ipc/RegisteredName.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/core/SystemPath.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/system/FileLock.h"

namespace platform::ipc {

namespace {
constexpr const char* kLockSuffix = ".lock";
}  // namespace

std::filesystem::path registeredNamesDirectory() { return platform::systemPath("/var/run/quarix/do"); }

std::filesystem::path userNamesDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::filesystem::path base =
      runtime && *runtime == '/' ? std::filesystem::path(runtime) : std::filesystem::path("/run/user/" + std::to_string(::getuid()));
  return base / "quarix" / "do";
}

std::filesystem::path namesDirectory(NameScope scope) {
  return scope == NameScope::User ? userNamesDirectory() : registeredNamesDirectory();
}

std::optional<std::filesystem::path> registeredNamePath(const std::string& name, NameScope scope) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return std::nullopt;
  // Such a name would be another name's lock file: claiming it would unlink
  // that lock from under its live server, whose name could then be taken.
  if (name.ends_with(kLockSuffix)) return std::nullopt;
  auto path = namesDirectory(scope) / name;
  // The lock file's name is longer than the socket's, but only the socket has a limit.
  if (path.string().size() > maxSocketPathLength()) return std::nullopt;
  return path;
}

namespace {
void makeSharedDirectory(const std::filesystem::path& directory) {
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  // Clients of every user must reach the sockets; servers create them.
  ::chmod(directory.c_str(), 0755);
}

// The user's folder, made 0700; false when it is not this user's alone
// (another user could then replace the socket).
bool makePrivateDirectory(const std::filesystem::path& directory) {
  std::error_code ignored;
  std::filesystem::create_directories(directory, ignored);
  struct stat status {};
  if (::lstat(directory.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
    return false;
  return (status.st_mode & 077) == 0 || ::chmod(directory.c_str(), 0700) == 0;
}
}  // namespace

std::optional<NameClaim> NameClaim::claim(const std::string& name, Failure* failure, NameScope scope) {
  auto fail = [&](Failure why) -> std::optional<NameClaim> {
    if (failure) *failure = why;
    return std::nullopt;
  };
  const auto path = registeredNamePath(name, scope);
  if (!path) return fail(Failure::InvalidName);
  std::optional<std::filesystem::path> lockPath;
  if (scope == NameScope::User) {
    if (!makePrivateDirectory(path->parent_path())) return fail(Failure::SystemError);
    // Only this user can open the folder, so the lock may lie beside the socket.
    lockPath = path->parent_path() / (name + kLockSuffix);
  } else {
    makeSharedDirectory(path->parent_path());
    // The lock lives where only this server's user may open it: anyone
    // holding it could keep the name from its server.
    lockPath = platform::privateLockPath("do." + name + kLockSuffix);
  }
  if (!lockPath) return fail(Failure::SystemError);
  UniqueFd lock(
      ::open(lockPath->c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, platform::kPrivateLockMode));
  if (!lock) return fail(Failure::SystemError);
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0)
    return fail(errno == EWOULDBLOCK ? Failure::NameInUse : Failure::SystemError);
  // Holding the lock: whatever socket is there belongs to a server that is gone.
  ::unlink(path->c_str());
  UniqueFd listener = listenStream(*path);
  if (!listener) return fail(Failure::SystemError);
  if (scope == NameScope::System) ::chmod(path->c_str(), 0666);
  // Only a complete claim owns the socket (and removes it when released).
  NameClaim claim;
  claim.name_ = name;
  claim.socketPath_ = *path;
  claim.lock_ = std::move(lock);
  claim.listener_ = std::move(listener);
  return claim;
}

NameClaim& NameClaim::operator=(NameClaim&& other) noexcept {
  if (this != &other) {
    release();
    name_ = std::move(other.name_);
    socketPath_ = std::move(other.socketPath_);
    lock_ = std::move(other.lock_);
    listener_ = std::move(other.listener_);
  }
  return *this;
}

NameClaim::~NameClaim() { release(); }

void NameClaim::release() {
  if (!lock_) return;
  // The socket goes while the lock is still held; the lock file stays, so a
  // later claim never races a process that still has the old one open.
  listener_.reset();
  ::unlink(socketPath_.c_str());
  lock_.reset();
}

}  // namespace platform::ipc
