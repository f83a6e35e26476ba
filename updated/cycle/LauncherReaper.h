#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/core/Mutex.h"

// Install launchers the daemon stopped waiting for (a cancel, a shutdown)
// run on to their end: they are our children, so something must reap them
// or they stay zombies, and the status file of one whose outcome nobody will
// read must not be left behind. `launcherStarting` and `adopt` from the
// worker thread; the reaping runs on a thread of its own, started by the
// first adoption and stopped by the destructor, which leaves launchers still
// running to themselves (init reaps them once the daemon is gone).
namespace refresh::cycle {

class LauncherReaper {
 public:
  explicit LauncherReaper(std::string statusFile) : statusFile_(std::move(statusFile)) {}
  ~LauncherReaper();
  LauncherReaper(const LauncherReaper&) = delete;
  LauncherReaper& operator=(const LauncherReaper&) = delete;

  // A new launcher is about to start: from now on the status file is its
  // own, so no launcher adopted before may remove it.
  void launcherStarting();
  // Takes a launcher that runs on after the wait for it ended. Once reaped,
  // its status file goes too, unless `keepStatus` (a restarted daemon reads
  // the outcome from it) or a newer launcher has started meanwhile.
  void adopt(pid_t pid, bool keepStatus);

 private:
  struct Orphan {
    pid_t pid;
    bool removeStatus;
  };
  void run();
  // Reaps every adopted launcher that has ended.
  void reapEnded() QX_REQUIRES(mutex_);

  const std::string statusFile_;
  platform::Mutex mutex_;
  platform::CondVar changed_;
  std::vector<Orphan> orphans_ QX_GUARDED_BY(mutex_);
  bool stopping_ QX_GUARDED_BY(mutex_) = false;
  std::thread thread_;  // worker thread only (adopt) and the destructor
};

}  // namespace refresh::cycle
