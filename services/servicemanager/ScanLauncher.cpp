#include "services/servicemanager/ScanLauncher.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>

#include "foundation/diaglog/Diagnostics.h"
#include "platform/core/SystemPath.h"
#include "platform/settings/InstallSettings.h"
#include "platform/system/Spawn.h"

namespace servicemanager {

namespace {

constexpr std::size_t kLongestIdentifier = 1024;
constexpr std::size_t kLongestLine = 4096;

// A run ended for passing its limit is asked to stop (SIGTERM), then killed
// after this long; output still coming that much later (a process of its own
// holding the pipes) is no longer waited for.
constexpr auto kEndingGrace = std::chrono::seconds(10);

// The limit of one run and how far ending it has gone.
struct RunLimit {
  const std::string& identifier;
  std::chrono::seconds limit;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + limit;
  int signalsSent = 0;

  // At the deadline: the next step of ending the run (SIGTERM, then SIGKILL),
  // the next deadline a grace later. False once both were sent.
  bool endFurther(platform::ChildProcess& child) {
    if (signalsSent == 0)
      quarix_diagnostics("scan", "Scan %s ran past its limit of %lld seconds: ending it", identifier.c_str(),
                         static_cast<long long>(limit.count()));
    if (signalsSent == 2) return false;
    child.kill(signalsSent++ == 0 ? SIGTERM : SIGKILL);
    deadline = std::chrono::steady_clock::now() + kEndingGrace;
    return true;
  }
  std::chrono::milliseconds left() const {
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                      deadline - std::chrono::steady_clock::now()));
  }
};

// Writes the child's output, line by line, until both pipes end; ends the
// run at its limit.
void logOutput(platform::ChildProcess& child, RunLimit& limit) {
  const std::string& identifier = limit.identifier;
  struct Stream {
    int fd;
    std::string pending;
  };
  Stream streams[2] = {{child.stdoutFd(), {}}, {child.stderrFd(), {}}};
  const auto flush = [&identifier](std::string& pending, bool all) {
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos || (all && !pending.empty()) ||
                          pending.size() > kLongestLine;) {
      if (end == std::string::npos) end = std::min(pending.size(), kLongestLine);
      quarix_diagnostics("scan", "%s: %s", identifier.c_str(), pending.substr(0, end).c_str());
      pending.erase(0, std::min(pending.size(), end + 1));
    }
  };
  for (;;) {
    pollfd fds[2];
    nfds_t count = 0;
    for (const Stream& stream : streams)
      if (stream.fd >= 0) fds[count++] = {stream.fd, POLLIN, 0};
    if (count == 0) return;
    const int ready = ::poll(fds, count, static_cast<int>(std::min<std::int64_t>(limit.left().count(), 60'000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      if (limit.left().count() > 0 || limit.endFurther(child)) continue;
      for (Stream& stream : streams) flush(stream.pending, true);
      return;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (!fds[i].revents) continue;
      Stream& stream = fds[i].fd == streams[0].fd ? streams[0] : streams[1];
      char buffer[4096];
      const ssize_t got = ::read(stream.fd, buffer, sizeof buffer);
      if (got > 0) {
        stream.pending.append(buffer, static_cast<std::size_t>(got));
        flush(stream.pending, false);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        flush(stream.pending, true);
        stream.fd = -1;
      }
    }
  }
}

}  // namespace

std::string ScanLauncher::defaultAgentPath() {
  if (auto path = platform::installSetting("servicemanager", "SweeperPath"); path && !path->empty()) return *path;
  return platform::systemPath("/Library/Quarix Anti-Virus/QuarixSweeper");
}

std::chrono::seconds ScanLauncher::defaultRunLimit() {
  const auto text = platform::installSetting("servicemanager", "RunLimit");
  const long long seconds = text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
  return seconds > 0 ? std::chrono::seconds(seconds) : kDefaultRunLimit;
}

ScanLauncher::ScanLauncher(std::string agentPath, std::chrono::seconds runLimit)
    : agentPath_(std::move(agentPath)), runLimit_(runLimit) {}

ScanLauncher::~ScanLauncher() {
  std::list<Follower> followers;
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
    for (const auto& [identifier, pid] : running_) ::kill(pid, SIGTERM);
    followers.swap(followers_);
  }
  for (auto& follower : followers) follower.thread.join();
}

bool ScanLauncher::isRunning(const std::string& identifier) const {
  platform::MutexLock lock(mutex_);
  return running_.count(identifier) != 0;
}

bool ScanLauncher::launch(const std::string& identifier) {
  if (identifier.empty() || identifier[0] == '-' || identifier.size() > kLongestIdentifier) {
    quarix_diagnostics("scan", "Not launching a scan of a malformed identifier");
    return false;
  }
  platform::MutexLock lock(mutex_);
  if (stopping_) return false;
  for (auto it = followers_.begin(); it != followers_.end();) {
    if (!it->done) {
      ++it;
      continue;
    }
    it->thread.join();
    it = followers_.erase(it);
  }
  if (running_.count(identifier)) {
    quarix_diagnostics("scan", "Scan %s is running already", identifier.c_str());
    return false;
  }
  platform::SpawnOptions options;
  options.path = agentPath_;
  options.arguments = {identifier};
  options.pipeStdout = true;
  options.pipeStderr = true;
  auto child = platform::ChildProcess::spawn(options);
  if (!child) {
    quarix_diagnostics("scan", "Could not start %s for scan %s: errno %d", agentPath_.c_str(), identifier.c_str(),
                       errno);
    return false;
  }
  quarix_diagnostics("scan", "Started scan %s (pid %d)", identifier.c_str(), child->pid());
  running_[identifier] = child->pid();
  Follower& follower = followers_.emplace_back();
  follower.thread = std::thread([this, identifier, &follower, run = std::move(*child)]() mutable {
    RunLimit limit{identifier, runLimit_};
    logOutput(run, limit);
    auto status = run.wait(limit.left());
    while (!status && limit.endFurther(run)) status = run.wait(limit.left());
    quarix_diagnostics("scan", "Scan %s ended: %s %d", identifier.c_str(),
                       status && status->exited ? "exit status" : "signal",
                       status ? (status->exited ? status->code : status->signal) : -1);
    finished(identifier, follower);
  });
  return true;
}

void ScanLauncher::finished(const std::string& identifier, Follower& follower) {
  platform::MutexLock lock(mutex_);
  running_.erase(identifier);
  follower.done = true;
}

}  // namespace servicemanager
