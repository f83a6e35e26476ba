/*
 * Starts the install launcher as a detached child and reads back what its status file and lock
 * tell. The two readers need no child relation, so they also serve for a launcher started by an
 * earlier daemon.
 */
#include "updated/cycle/Launcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <vector>

#include "platform/system/FileLock.h"

namespace refresh::cycle {

pid_t startLauncher(const std::string& program, const std::string& packagePath) {
  // Everything the child needs is made before the fork: after it, only
  // async-signal-safe calls.
  std::string root;
  if (const char* value = std::getenv("QUARIX_ROOT")) root = std::string("QUARIX_ROOT=") + value;
  std::vector<char*> environment;
  if (!root.empty()) environment.push_back(root.data());
  environment.push_back(nullptr);
  std::string programText = program;
  std::string packageText = packagePath;
  char* arguments[] = {programText.data(), packageText.data(), nullptr};

  const pid_t pid = ::fork();
  // Returns in the parent with the child's pid, and also after a failed fork with -1.
  if (pid != 0) return pid;
  const int null = ::open("/dev/null", O_RDWR);
  if (null < 0) ::_exit(errno);
  // Standard streams are replaced first; the close_range after the loop then drops the remaining
  // descriptors, including the one just opened if it is 3 or higher.
  for (int fd = 0; fd < 3; ++fd)
    if (::dup2(null, fd) < 0) ::_exit(errno);
  ::close_range(3, ~0U, 0);
  ::setsid();
  // An ignored signal and the signal mask both survive execve, so they are reset here.
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &standard, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(programText.c_str(), arguments, environment.data());
  ::_exit(1);
}

std::optional<LauncherStatus> readLauncherStatus(const std::string& statusFile) {
  std::ifstream in(statusFile, std::ios::binary);
  LauncherStatus status;
  if (!in.read(reinterpret_cast<char*>(&status.pid), sizeof status.pid) ||
      !in.read(reinterpret_cast<char*>(&status.word), sizeof status.word))
    return std::nullopt;
  return status;
}

LockState launcherLock(const std::string& statusFile) {
  if (platform::FileLock::tryAcquire(statusFile, false)) return LockState::free;
  // Only EWOULDBLOCK proves another holder; other errors give unknown, not free.
  return errno == EWOULDBLOCK ? LockState::held : LockState::unknown;
}

}  // namespace refresh::cycle
