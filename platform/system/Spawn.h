#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// How to start a child process.
struct SpawnOptions {
  std::string path;                    // executable; no PATH search
  std::vector<std::string> arguments;  // after argv[0] (which is the path)
  // Extra or replaced environment variables; the rest of ours is inherited.
  std::map<std::string, std::string> environment;
  bool pipeStdin = false;   // else /dev/null
  bool pipeStdout = false;  // else inherited
  bool pipeStderr = false;  // else inherited
  bool nullOutput = false;  // standard output and error not piped go to /dev/null
  std::string workingDirectory;  // empty: ours
};

// How a child ended: its exit code, or the signal that ended it.
struct ExitStatus {
  bool exited = false;  // exited normally with `code`
  int code = 0;
  int signal = 0;  // when ended by a signal
  bool success() const { return exited && code == 0; }
};

// A running child started with posix_spawn. The handle owns the pipe ends and
// the process: destroying a handle whose child still runs kills (SIGKILL) and
// reaps it, so no test leaves a process behind.
class ChildProcess {
 public:
  // Starts the child; nothing when it cannot be started (errno describes why).
  static std::optional<ChildProcess> spawn(const SpawnOptions& options);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Our ends of the pipes, -1 when not piped (or closed).
  int stdinFd() const { return stdin_; }
  int stdoutFd() const { return stdout_; }
  int stderrFd() const { return stderr_; }

  // Writes all of the text to the child's standard input; false on failure.
  bool writeStdin(std::string_view text);
  void closeStdin();
  // Reads one line from standard output (without "\n"), waiting at most
  // `timeout`; nothing at end of file or time-out. Bytes after the line are kept.
  std::optional<std::string> readStdoutLine(std::chrono::milliseconds timeout);

  // Waits for the child to end, at most `timeout`; nothing when it still runs.
  std::optional<ExitStatus> wait(std::chrono::milliseconds timeout);
  // Sends a signal; false when the child has already been reaped.
  bool kill(int signal);
  bool running() const { return pid_ > 0 && !status_; }
  // Gives the child up: it runs on by itself (the handle no longer kills it;
  // when this process ends, init reaps it).
  void detach();

 private:
  ChildProcess() = default;
  void release();

  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  int stderr_ = -1;
  std::string stdoutBuffer_;
  std::optional<ExitStatus> status_;
};

// The outcome of runCommand.
struct CommandResult {
  bool started = false;
  ExitStatus status;
  bool timedOut = false;  // the child was killed after `timeout`
  std::string standardOutput;
  std::string standardError;
};

// Runs a program to its end, collecting standard output and standard error
// (both read while it runs, so neither pipe fills up). Kills the child when it
// has not ended within `timeout`. `standardInput` is written before the output
// is read, so it should fit in a pipe (64 KB); larger input needs a ChildProcess.
CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds timeout = std::chrono::minutes(5),
                         const std::string& standardInput = {});

}  // namespace platform
