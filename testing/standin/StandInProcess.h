#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/Spawn.h"

namespace testkit {

// A stand-in for an outside component, run as a child process of a test in
// the test's system root (it inherits QUARIX_ROOT). It reports events as
// lines on standard output and takes commands as lines on standard input;
// "quit" asks it to end.
class StandInProcess {
 public:
  StandInProcess(std::string path, std::vector<std::string> arguments);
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
  void kill();
  // Sends a signal (false once the child is reaped) and waits for the end.
  bool signal(int signo);
  std::optional<platform::ExitStatus> wait(std::chrono::milliseconds timeout);
  const std::vector<std::string>& lines() const { return lines_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

 private:
  std::optional<platform::ChildProcess> child_;
  std::vector<std::string> lines_;
};

}  // namespace testkit
