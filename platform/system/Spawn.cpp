/*
 * Starts child processes with posix_spawn, feeds and reads them through pipes, and waits for them
 * with time limits. A ChildProcess owns its child's pid and our ends of the pipes: unless detached
 * or already waited for, the child is killed and reaped when the object goes. The exit status is
 * stored once the child is reaped, and from then on the pid is no longer signalled or waited for.
 * runCommand builds on this to run one command, collect both outputs and kill it when the time is
 * up.
 */
#include "platform/system/Spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

// A pipe whose ends close themselves unless handed over.
struct Pipe {
  int fds[2] = {-1, -1};
  bool open() { return ::pipe2(fds, O_CLOEXEC) == 0; }
  // Hands one end to the caller, 0 for reading or 1 for writing; the -1 left behind keeps the
  // destructor from closing it.
  int take(int end) {
    int fd = fds[end];
    fds[end] = -1;
    return fd;
  }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
};

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A child that ended with exit(3) gives exited and code 3; one ended by SIGKILL gives signal 9 and
// leaves exited unset.
ExitStatus decode(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) {
    out.exited = true;
    out.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    out.signal = WTERMSIG(status);
  }
  return out;
}

// Blocks SIGPIPE on this thread for one scope and discards a SIGPIPE that a
// write raised meanwhile: writing to a child that has ended must fail with
// EPIPE, not end the whole process (most of our programs keep the default action).
class SigpipeSuppressed {
 public:
  SigpipeSuppressed() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // Remembered so that the destructor leaves alone a SIGPIPE that was already pending before
    // this scope.
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeSuppressed() {
    if (!wasPending_) {
      sigset_t pending;
      sigemptyset(&pending);
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        const timespec now{0, 0};
        int saved = errno;
        // The zero time-out makes this take the pending signal without blocking. errno is saved
        // around it so that the caller still sees the error of its write.
        while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
        }
        errno = saved;
      }
    }
    // Must come after the discard: unblocking with the signal still pending would deliver it.
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeSuppressed(const SigpipeSuppressed&) = delete;
  SigpipeSuppressed& operator=(const SigpipeSuppressed&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool wasPending_ = false;
};

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Never negative, as poll takes a negative time-out to mean waiting without limit.
  return left < 0 ? 0 : static_cast<int>(left);
}

}  // namespace

std::optional<ChildProcess> ChildProcess::spawn(const SpawnOptions& options) {
  // Every return closes the ends still held here: all of them on failure, and the child's ends on
  // success. Without the latter we would hold the write ends of the output pipes ourselves and
  // never see their end.
  Pipe in, out, err;
  if ((options.pipeStdin && !in.open()) || (options.pipeStdout && !out.open()) ||
      (options.pipeStderr && !err.open()))
    return std::nullopt;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipes are close-on-exec, but the copies dup2 makes are not, so the child keeps just its
  // standard streams. Without a pipe it reads /dev/null instead of sharing our input.
  if (options.pipeStdin)
    posix_spawn_file_actions_adddup2(&actions, in.fds[0], STDIN_FILENO);
  else
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (options.pipeStdout) posix_spawn_file_actions_adddup2(&actions, out.fds[1], STDOUT_FILENO);
  else if (options.nullOutput) posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  if (options.pipeStderr) posix_spawn_file_actions_adddup2(&actions, err.fds[1], STDERR_FILENO);
  else if (options.nullOutput) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());

  // A child starts with default signal handling and an empty signal mask,
  // whatever the parent (a daemon blocking signals for its run loop) uses.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argStorage;
  argStorage.push_back(options.path);
  argStorage.insert(argStorage.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  // The pointers refer to strings inside argStorage, so it must be complete first: a later
  // insertion could move them.
  for (auto& a : argStorage) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStorage;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    // Inherited variables that the options also set are left out, so each such name appears once,
    // with the new value.
    if (options.environment.count(name) == 0) envStorage.push_back(entry);
  }
  for (const auto& [name, value] : options.environment) envStorage.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& e : envStorage) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // The path is used as given, with no search through PATH.
  int rc = ::posix_spawn(&pid, options.path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    // posix_spawn returns its error instead of setting errno; it is copied there for the caller.
    errno = rc;
    return std::nullopt;
  }

  ChildProcess child;
  child.pid_ = pid;
  if (options.pipeStdin) child.stdin_ = in.take(1);
  if (options.pipeStdout) child.stdout_ = out.take(0);
  if (options.pipeStderr) child.stderr_ = err.take(0);
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept { *this = std::move(other); }

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this != &other) {
    // A child this object already owns is killed and reaped before the new one is taken over.
    release();
    pid_ = other.pid_;
    stdin_ = other.stdin_;
    stdout_ = other.stdout_;
    stderr_ = other.stderr_;
    stdoutBuffer_ = std::move(other.stdoutBuffer_);
    status_ = other.status_;
    // The source must forget the child, or its destructor would kill the one just moved.
    other.pid_ = -1;
    other.stdin_ = other.stdout_ = other.stderr_ = -1;
    other.status_.reset();
  }
  return *this;
}

ChildProcess::~ChildProcess() { release(); }

void ChildProcess::release() {
  closeFd(stdin_);
  closeFd(stdout_);
  closeFd(stderr_);
  // With a status stored the child is already reaped and its pid may belong to another process, so
  // it must not be signalled. Otherwise the wait after SIGKILL blocks until the child has ended
  // and leaves no zombie.
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  pid_ = -1;
  status_.reset();
}

// Closes our pipe ends and forgets the pid without a signal or a wait, so the destructor leaves
// the child running.
void ChildProcess::detach() {
  closeFd(stdin_);
  closeFd(stdout_);
  closeFd(stderr_);
  pid_ = -1;
  status_.reset();
}

// Loops because a pipe may take just part of the text at a time. On false, some of the text may
// already have reached the child.
bool ChildProcess::writeStdin(std::string_view text) {
  if (stdin_ < 0) return false;
  SigpipeSuppressed quiet;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(stdin_, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::closeStdin() { closeFd(stdin_); }

// Returns the next line without its newline. Output "a\nb" followed by the end gives "a", then
// "b", then nothing. A time-out also gives nothing, but a partial line stays buffered for the next
// call.
std::optional<std::string> ChildProcess::readStdoutLine(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // The buffer is searched before any read, as one read may bring several lines.
    size_t newline = stdoutBuffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = stdoutBuffer_.substr(0, newline);
      stdoutBuffer_.erase(0, newline + 1);
      return line;
    }
    if (stdout_ < 0) return std::nullopt;
    pollfd p{stdout_, POLLIN, 0};
    int ready = ::poll(&p, 1, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buf[4096];
    ssize_t n = ::read(stdout_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closeFd(stdout_);
      // At the end of the output, text without a closing newline is handed out as the last line.
      if (stdoutBuffer_.empty()) return std::nullopt;
      std::string last = std::move(stdoutBuffer_);
      stdoutBuffer_.clear();
      return last;
    }
    stdoutBuffer_.append(buf, static_cast<size_t>(n));
  }
}

std::optional<ExitStatus> ChildProcess::wait(std::chrono::milliseconds timeout) {
  // A child can be reaped just once, so later calls answer from the stored status.
  if (status_) return status_;
  if (pid_ <= 0) return std::nullopt;
  auto deadline = Clock::now() + timeout;
  // Poll with a short, growing interval: waitpid has no time-out of its own,
  // and a SIGCHLD handler would belong to the whole process.
  auto interval = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    // Returns 0 while the child runs. It comes before the deadline check, so a zero time-out still
    // looks once.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      status_ = decode(status);
      return status_;
    }
    // For instance when the child was already reaped elsewhere in the process.
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (Clock::now() >= deadline) return std::nullopt;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    ::usleep(static_cast<useconds_t>(std::min(interval, left).count() * 1000));
    // The pauses go 1, 2, 4, 8, 16, 32, 64 ms and stay at 64, each cut to the time left.
    if (interval < std::chrono::milliseconds(50)) interval *= 2;
  }
}

bool ChildProcess::kill(int signal) {
  // A pid of -1 must not reach kill, which would signal every process we may signal.
  if (pid_ <= 0 || status_) return false;
  return ::kill(pid_, signal) == 0;
}

CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds timeout, const std::string& standardInput) {
  CommandResult result;
  SpawnOptions options;
  options.path = path;
  options.arguments = arguments;
  options.pipeStdin = !standardInput.empty();
  options.pipeStdout = true;
  options.pipeStderr = true;
  auto child = ChildProcess::spawn(options);
  if (!child) return result;
  result.started = true;
  if (!standardInput.empty()) {
    child->writeStdin(standardInput);
    // Gives the child the end of its input; a program that reads to the end would otherwise not
    // finish.
    child->closeStdin();
  }

  auto deadline = Clock::now() + timeout;
  int fds[2] = {child->stdoutFd(), child->stderrFd()};
  std::string* sinks[2] = {&result.standardOutput, &result.standardError};
  bool open[2] = {true, true};
  // Both outputs are polled together, so the child cannot stall on one full pipe while we wait on
  // the other.
  while (open[0] || open[1]) {
    pollfd p[2];
    nfds_t count = 0;
    int which[2];
    for (int i = 0; i < 2; ++i)
      if (open[i]) {
        p[count] = {fds[i], POLLIN, 0};
        // Maps a poll slot back to its stream: once standard output has ended, slot 0 holds
        // standard error and which[0] is 1.
        which[count++] = i;
      }
    int ready = ::poll(p, count, remainingMs(deadline));
    if (ready < 0 && errno == EINTR) continue;
    // A failed poll is treated like a time-out; output collected so far stays in the result.
    if (ready <= 0) {
      result.timedOut = true;
      child->kill(SIGKILL);
      break;
    }
    for (nfds_t k = 0; k < count; ++k) {
      // A hang-up is read as well, since data may still be in the pipe; the stream ends when read
      // returns 0.
      if (!(p[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[8192];
      ssize_t n = ::read(p[k].fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0)
        open[which[k]] = false;
      else
        sinks[which[k]]->append(buf, static_cast<size_t>(n));
    }
  }
  // The end of both outputs does not mean that the child has ended, so it gets the rest of the
  // time plus 1 ms. After a kill, up to a minute is allowed for reaping it.
  auto status = child->wait(result.timedOut ? std::chrono::milliseconds(60000)
                                            : std::chrono::milliseconds(remainingMs(deadline) + 1));
  if (!status) {
    // The child closed its outputs but could not be reaped in time, so it is killed and counted as
    // timed out.
    result.timedOut = true;
    child->kill(SIGKILL);
    status = child->wait(std::chrono::milliseconds(60000));
  }
  if (status) result.status = *status;
  return result;
}

}  // namespace platform
