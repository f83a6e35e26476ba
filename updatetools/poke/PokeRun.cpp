/*
 * Starts the tool as a child with two pipes and gathers what it writes until a text appears, both
 * pipes end or a deadline passes. Both waits and finish() read through pump(), which appends to
 * the same out_ and err_, so the text of the whole run builds up whichever of them is called.
 * finish() reaps the child and clears pid_, after which signal() and the destructor do nothing.
 */
#include "updatetools/poke/PokeRun.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "platform/core/SystemPath.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "updatetools/poke/Version.h"

namespace poketest {

// The numbers go in as decimal text, which PokeSettings parses; zero or less makes it take its
// default, so 0 attempts would mean 18.
void writePokeSettings(int pauseMs, int attempts, int timeoutMs) {
  using platform::Value;
  std::filesystem::create_directories(platform::installSettingsPath("poke").parent_path());
  platform::plist::write(platform::installSettingsPath("poke"),
                         Value(platform::Dictionary{{"ConnectPauseMs", Value(std::to_string(pauseMs))},
                                                    {"ConnectAttempts", Value(std::to_string(attempts))},
                                                    {"SocketTimeoutMs", Value(std::to_string(timeoutMs))}}),
                         platform::plist::Format::Xml);
}

// After a failed pipe or fork pid_ stays -1 and no output comes, so finish() returns empty texts
// and no exit status.
PokeRun::PokeRun(std::optional<uid_t> uid) {
  int out[2], err[2];
  // The copies dup2 makes below do not inherit close-on-exec, so the tool keeps only its
  // descriptors 1 and 2 of these pipes.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // The group goes first, since a process that has given up root may no longer change it.
    if (uid && (::setgid(*uid) != 0 || ::setuid(*uid) != 0)) ::_exit(127);
    ::execl(QUARIX_POKE_PATH, QUARIX_POKE_PATH, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // With the parent's write ends closed above, a read gives 0 once the tool's ends are gone; that
  // is how pump() sees the end.
  outPipe_ = platform::UniqueFd(out[0]);
  errPipe_ = platform::UniqueFd(err[0]);
}

// Kills and reaps a tool that finish() did not wait for, as when an assertion left the test early.
PokeRun::~PokeRun() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// `done` is tested before any poll, so text gathered earlier ends the wait at once. The end of
// both pipes also gives true, so callers look for their text again.
template <typename Done>
bool PokeRun::pump(std::chrono::steady_clock::time_point deadline, Done done) {
  while (!done()) {
    pollfd fds[2] = {{outPipe_.get(), POLLIN, 0}, {errPipe_.get(), POLLIN, 0}};
    if (!outPipe_ && !errPipe_) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // An interrupted poll reports no events, so nothing is read and the time left is worked out
    // anew.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    std::pair<pollfd*, std::pair<platform::UniqueFd*, std::string*>> ends[] = {{&fds[0], {&outPipe_, &out_}},
                                                                               {&fds[1], {&errPipe_, &err_}}};
    for (auto& [fd, target] : ends) {
      // A hang-up can come without POLLIN, and only the read that then returns 0 closes our end.
      if (!(fd->revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = ::read(fd->fd, buffer, sizeof(buffer));
      if (n > 0) {
        target.second->append(buffer, static_cast<std::size_t>(n));
      } else {
        target.first->reset();
      }
    }
  }
  return true;
}

// Searches everything since the start, so waiting for a second occurrence needs a longer text that
// includes what precedes it.
bool PokeRun::waitForError(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pump(deadline, [&] { return err_.find(text) != std::string::npos || (!outPipe_ && !errPipe_); });
  return err_.find(text) != std::string::npos;
}

bool PokeRun::waitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pump(deadline, [&] { return out_.find(text) != std::string::npos || (!outPipe_ && !errPipe_); });
  return out_.find(text) != std::string::npos;
}

void PokeRun::signal(int sig) {
  if (pid_ > 0) ::kill(pid_, sig);
}

PokeRun::Result PokeRun::finish(std::chrono::milliseconds timeout) {
  Result result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  pump(deadline, [&] { return !outPipe_ && !errPipe_; });
  if (pid_ > 0) {
    // A pipe still open means the time ran out; the kill keeps waitpid from blocking, and a death
    // by signal leaves exitStatus empty.
    if (outPipe_ || errPipe_) ::kill(pid_, SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_ && WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    // The number may now belong to another process, which signal() or the destructor must not hit.
    pid_ = -1;
  }
  result.out = out_;
  result.err = err_;
  return result;
}

std::string expectedBanner() {
  std::string error;
  return poke::banner(poke::refreshVersion(error));
}

}  // namespace poketest
