#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/Spawn.h"

namespace testkit {

// A child process of a test: a stand-in for an outside component or a peer
// of the code under test, run in the test's system root (it inherits
// QUARIX_ROOT). It reports events as lines on standard output and takes
// commands as lines on standard input; "quit" asks it to end. Every handle a
// test keeps on a child process derives from this class.
//
// One thread at a time uses a handle (the test's, or one driver thread).
class StandInProcess {
 public:
  // With `captureStandardError`, what the child writes there is kept for
  // standardError(); otherwise it goes to the test's own.
  StandInProcess(std::string path, std::vector<std::string> arguments, bool captureStandardError = false);
  // Asks a running child to quit, then kills what is left after a generous wait.
  ~StandInProcess();
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  bool waitReady() { return waitFor("ready"); }
  // Reads lines until one equals `line` (true) or output ends or a generous
  // time-out passes (false). Lines read on the way are kept in `lines()`.
  bool waitFor(const std::string& line);
  // The next line of its output (nothing after the time-out).
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void send(const std::string& command);
  // Sends the command and returns the line that answers it ("" when none came).
  std::string request(const std::string& command);
  // Sends a signal to the child.
  void signal(int sig);
  void kill();
  // Closes the child's standard input and waits for its end; nothing when it
  // still runs after the time-out.
  std::optional<platform::ExitStatus> waitForExit(
      std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // What the child wrote to standard error so far (with captureStandardError).
  std::string standardError();
  const std::vector<std::string>& lines() const { return lines_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

 private:
  std::optional<platform::ChildProcess> child_;
  std::vector<std::string> lines_;
};

}  // namespace testkit
