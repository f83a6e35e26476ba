#include "testing/servicemanager/ServiceManagerProcess.h"

#include <csignal>

namespace servicemanager {

ServiceManagerProcess::ServiceManagerProcess(std::vector<std::string> arguments) {
  platform::SpawnOptions options;
  options.path = QUARIX_SERVICE_MANAGER_PATH;
  options.arguments = std::move(arguments);
  options.pipeStdin = true;
  options.pipeStdout = true;
  child_ = platform::ChildProcess::spawn(options);
}

ServiceManagerProcess::~ServiceManagerProcess() {
  if (child_ && child_->running()) {
    send("quit");
    child_->closeStdin();
    if (!child_->wait(std::chrono::seconds(10))) child_->kill(SIGKILL);
  }
}

bool ServiceManagerProcess::waitFor(const std::string& wanted) {
  while (auto line = nextLine()) {
    lines_.push_back(*line);
    if (*line == wanted) return true;
  }
  return false;
}

std::optional<std::string> ServiceManagerProcess::nextLine(std::chrono::milliseconds timeout) {
  if (!child_) return std::nullopt;
  return child_->readStdoutLine(timeout);
}

void ServiceManagerProcess::send(const std::string& command) {
  if (child_) child_->writeStdin(command + "\n");
}

void ServiceManagerProcess::kill() {
  if (!child_) return;
  child_->kill(SIGKILL);
  child_->wait(std::chrono::seconds(10));
}

}  // namespace servicemanager
