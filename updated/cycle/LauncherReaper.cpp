#include "updated/cycle/LauncherReaper.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace refresh::cycle {
namespace {

// waitpid has no time-out and a SIGCHLD handler would belong to the whole
// process: the ended are looked for at this pace while any is adopted.
constexpr auto kReapStep = std::chrono::milliseconds(50);

}  // namespace

LauncherReaper::~LauncherReaper() {
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
    changed_.notifyAll();
  }
  if (thread_.joinable()) thread_.join();
}

void LauncherReaper::launcherStarting() {
  platform::MutexLock lock(mutex_);
  for (Orphan& orphan : orphans_) orphan.removeStatus = false;
}

void LauncherReaper::adopt(pid_t pid, bool keepStatus) {
  platform::MutexLock lock(mutex_);
  orphans_.push_back({pid, !keepStatus});
  changed_.notifyAll();
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void LauncherReaper::run() {
  platform::MutexLock lock(mutex_);
  while (!stopping_) {
    reapEnded();
    if (orphans_.empty())
      changed_.wait(mutex_);
    else
      changed_.waitFor(mutex_, kReapStep);
  }
}

void LauncherReaper::reapEnded() {
  std::erase_if(orphans_, [this](const Orphan& orphan) {
    int status = 0;
    const pid_t waited = ::waitpid(orphan.pid, &status, WNOHANG);
    if (waited == 0 || (waited < 0 && errno == EINTR)) return false;
    // Ended (or no child of ours any more, which no wait can change).
    if (orphan.removeStatus) ::unlink(statusFile_.c_str());
    return true;
  });
}

}  // namespace refresh::cycle
