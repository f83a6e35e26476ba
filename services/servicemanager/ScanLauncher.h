#pragma once

#include <sys/types.h>

#include <chrono>
#include <list>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "platform/codec/UniqueFd.h"
#include "platform/core/Mutex.h"

namespace servicemanager {

// Starts the scan agent for a stored scan: `<agent> <identifier>`, at most one
// run per identifier at a time, its standard output and error written to the
// diagnostics log line by line (tag "scan"). Each run is followed on a
// thread of its own; a run past its limit is ended (SIGTERM, then SIGKILL)
// and the ending logged.
//
// Any thread may launch. Destruction ends the runs still going (SIGTERM, then
// SIGKILL a short grace later, also for a run that ignores SIGTERM), reaps
// them and waits for their threads.
class ScanLauncher {
 public:
  // The agent's place: the install setting "servicemanager"/"SweeperPath",
  // else QuarixSweeper in the installation folder.
  static std::string defaultAgentPath();

  // How long one run may take: the install setting "servicemanager"/"RunLimit"
  // (seconds), else a day.
  static std::chrono::seconds defaultRunLimit();
  static constexpr std::chrono::seconds kDefaultRunLimit{24 * 60 * 60};

  explicit ScanLauncher(std::string agentPath, std::chrono::seconds runLimit = defaultRunLimit());
  ~ScanLauncher();
  ScanLauncher(const ScanLauncher&) = delete;
  ScanLauncher& operator=(const ScanLauncher&) = delete;

  // False when a run of the identifier is still going, the identifier is
  // not one (empty, an option, too long) or the agent cannot be started.
  bool launch(const std::string& identifier) QX_EXCLUDES(mutex_);
  bool isRunning(const std::string& identifier) const QX_EXCLUDES(mutex_);

 private:
  const std::string agentPath_;
  const std::chrono::seconds runLimit_;
  mutable platform::Mutex mutex_;
  std::set<std::string> running_ QX_GUARDED_BY(mutex_);
  struct Follower {
    std::thread thread;
    bool done = false;  // its run has ended: joining it does not wait
  };
  // A list: a follower's entry stays where it is while others come and go.
  std::list<Follower> followers_ QX_GUARDED_BY(mutex_);
  bool stopping_ QX_GUARDED_BY(mutex_) = false;
  // Made readable by the destructor; the followers poll the descriptor, given
  // to each when it starts, which stays open till they are joined.
  platform::UniqueFd stop_ QX_GUARDED_BY(mutex_);

  void finished(const std::string& identifier, Follower& follower) QX_EXCLUDES(mutex_);
};

}  // namespace servicemanager
