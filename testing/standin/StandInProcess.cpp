#include "testing/standin/StandInProcess.h"

#include <csignal>

namespace testkit {

StandInProcess::StandInProcess(std::string path, std::vector<std::string> arguments) {
  platform::SpawnOptions options;
  options.path = std::move(path);
  options.arguments = std::move(arguments);
  options.pipeStdin = true;
  options.pipeStdout = true;
  child_ = platform::ChildProcess::spawn(options);
}

StandInProcess::~StandInProcess() {
  if (child_ && child_->running()) {
    send("quit");
    child_->closeStdin();
    if (!child_->wait(std::chrono::seconds(10))) child_->kill(SIGKILL);
  }
}

bool StandInProcess::waitFor(const std::string& wanted) {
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

void StandInProcess::kill() {
  if (!child_) return;
  child_->kill(SIGKILL);
  child_->wait(std::chrono::seconds(10));
}

bool StandInProcess::signal(int signo) { return child_ && child_->kill(signo); }

std::optional<platform::ExitStatus> StandInProcess::wait(std::chrono::milliseconds timeout) {
  if (!child_) return std::nullopt;
  return child_->wait(timeout);
}

}  // namespace testkit
