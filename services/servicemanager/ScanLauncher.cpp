#include "services/servicemanager/ScanLauncher.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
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
// The same when the service manager stops, which a run ignoring SIGTERM
// must not hold for longer.
constexpr auto kStoppingGrace = std::chrono::seconds(3);
// How often a run whose pipes have closed is looked at for its end.
constexpr auto kWaitStep = std::chrono::milliseconds(100);

using Clock = std::chrono::steady_clock;

// The limit of one run and how far ending it has gone.
struct RunLimit {
  const std::string& identifier;
  std::chrono::seconds limit;
  int stopFd;  // readable once the service manager stops
  Clock::time_point deadline = Clock::now() + limit;
  int signalsSent = 0;
  bool stopping = false;

  // At the deadline: the next step of ending the run (SIGTERM, then SIGKILL),
  // the next deadline a grace later. False once both were sent.
  bool endFurther(platform::ChildProcess& child) {
    if (signalsSent == 0)
      quarix_diagnostics("scan", "Scan %s ran past its limit of %lld seconds: ending it", identifier.c_str(),
                         static_cast<long long>(limit.count()));
    if (signalsSent == 2) return false;
    child.kill(signalsSent++ == 0 ? SIGTERM : SIGKILL);
    deadline = Clock::now() + (stopping ? kStoppingGrace : kEndingGrace);
    return true;
  }
  // Once the service manager stops: SIGTERM now (unless sent), the rest of
  // the ending a short grace apart.
  void stopIfAsked(platform::ChildProcess& child) {
    if (stopping) return;
    pollfd stop{stopFd, POLLIN, 0};
    if (::poll(&stop, 1, 0) <= 0) return;
    stopping = true;
    quarix_diagnostics("scan", "Scan %s is ended as the service manager stops", identifier.c_str());
    if (signalsSent == 0) {
      child.kill(SIGTERM);
      signalsSent = 1;
    }
    deadline = std::min(deadline, Clock::now() + kStoppingGrace);
  }
  std::chrono::milliseconds left() const {
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  }
};

// Writes the child's output, line by line, until both pipes end; ends the
// run at its limit or when the service manager stops.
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
    pollfd fds[3];
    nfds_t count = 0;
    for (const Stream& stream : streams)
      if (stream.fd >= 0) fds[count++] = {stream.fd, POLLIN, 0};
    if (count == 0) return;
    const nfds_t streamCount = count;
    if (!limit.stopping) fds[count++] = {limit.stopFd, POLLIN, 0};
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
    limit.stopIfAsked(child);
    for (nfds_t i = 0; i < streamCount; ++i) {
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

// Once the pipes have ended: the run's end, ending it as its limit or a
// stop asks. Nothing when even SIGKILL was not followed by an end in time.
std::optional<platform::ExitStatus> waitEnd(platform::ChildProcess& child, RunLimit& limit) {
  for (;;) {
    limit.stopIfAsked(child);
    if (auto status = child.wait(std::min(limit.left(), std::chrono::milliseconds(kWaitStep)))) return status;
    if (limit.left().count() == 0 && !limit.endFurther(child)) return std::nullopt;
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
    : agentPath_(std::move(agentPath)), runLimit_(runLimit), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

ScanLauncher::~ScanLauncher() {
  std::list<Follower> followers;
  {
    platform::MutexLock lock(mutex_);
    stopping_ = true;
    followers.swap(followers_);
    // Never read: it stays readable for every follower, which ends its run.
    const std::uint64_t one = 1;
    if (stop_) {
      while (::write(stop_.get(), &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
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
  if (!stop_) stop_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop_) {
    // Without it the run could not be ended at a stop: not started.
    quarix_diagnostics("scan", "Could not start scan %s: errno %d", identifier.c_str(), errno);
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
  running_.insert(identifier);
  Follower& follower = followers_.emplace_back();
  follower.thread = std::thread([this, identifier, &follower, run = std::move(*child), stop = stop_.get()]() mutable {
    RunLimit limit{identifier, runLimit_, stop};
    logOutput(run, limit);
    const auto status = waitEnd(run, limit);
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
