/*
 * Drives a child process over pipes: commands go to its standard input, and its reports come back
 * line by line from its standard output. The methods check child_ first and, when there is no
 * child, do nothing or return an empty result.
 */
#include "testing/standin/StandInProcess.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace testkit {

StandInProcess::StandInProcess(std::string path, std::vector<std::string> arguments,
                               bool captureStandardError) {
  platform::SpawnOptions options;
  options.path = std::move(path);
  options.arguments = std::move(arguments);
  options.pipeStdin = true;
  options.pipeStdout = true;
  options.pipeStderr = captureStandardError;
  child_ = platform::ChildProcess::spawn(options);
}

StandInProcess::~StandInProcess() {
  if (child_ && child_->running()) {
    send("quit");
    // A child that does not act on "quit" still meets the end of its input.
    child_->closeStdin();
    if (!child_->wait(std::chrono::seconds(10))) child_->kill(SIGKILL);
  }
}

bool StandInProcess::waitFor(const std::string& wanted) {
  // The time-out of nextLine starts anew for each line, so a child that keeps reporting can hold
  // this loop longer than 30 seconds.
  while (auto line = nextLine()) {
    lines_.push_back(*line);
    if (*line == wanted) return true;
  }
  return false;
}

std::optional<std::string> StandInProcess::nextLine(std::chrono::milliseconds timeout) {
  if (!child_) return std::nullopt;
  return child_->readStdoutLine(timeout);
}

void StandInProcess::send(const std::string& command) {
  if (child_) child_->writeStdin(command + "\n");
}

std::string StandInProcess::request(const std::string& command) {
  send(command);
  return nextLine(std::chrono::seconds(60)).value_or("");
}

void StandInProcess::signal(int sig) {
  if (child_) child_->kill(sig);
}

void StandInProcess::kill() {
  if (!child_) return;
  child_->kill(SIGKILL);
  child_->wait(std::chrono::seconds(10));
}

std::optional<platform::ExitStatus> StandInProcess::waitForExit(std::chrono::milliseconds timeout) {
  if (!child_) return std::nullopt;
  child_->closeStdin();
  return child_->wait(timeout);
}

std::string StandInProcess::standardError() {
  std::string text;
  if (!child_ || child_->stderrFd() < 0) return text;
  ::fcntl(child_->stderrFd(), F_SETFL, O_NONBLOCK);
  // The descriptor is non-blocking by now, so the loop ends once the pipe is drained, even while
  // the child still runs.
  char buffer[512];
  for (ssize_t n; (n = ::read(child_->stderrFd(), buffer, sizeof buffer)) > 0;)
    text.append(buffer, size_t(n));
  return text;
}

}  // namespace testkit
