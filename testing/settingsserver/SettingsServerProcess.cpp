#include "testing/settingsserver/SettingsServerProcess.h"

#include <csignal>

namespace settingsserver {

SettingsServerProcess::SettingsServerProcess(std::vector<std::string> arguments) {
  platform::SpawnOptions options;
  options.path = QUARIX_SETTINGS_SERVER_PATH;
  options.arguments = std::move(arguments);
  options.pipeStdin = true;
  options.pipeStdout = true;
  child_ = platform::ChildProcess::spawn(options);
}

SettingsServerProcess::~SettingsServerProcess() {
  if (child_ && child_->running()) {
    send("quit");
    child_->closeStdin();
    if (!child_->wait(std::chrono::seconds(10))) child_->kill(SIGKILL);
  }
}

bool SettingsServerProcess::waitReady() {
  while (auto line = nextLine()) {
    if (*line == "ready") return true;
    lines_.push_back(*line);
  }
  return false;
}

std::optional<std::string> SettingsServerProcess::nextLine(std::chrono::milliseconds timeout) {
  if (!child_) return std::nullopt;
  return child_->readStdoutLine(timeout);
}

void SettingsServerProcess::send(const std::string& command) {
  if (child_) child_->writeStdin(command + "\n");
}

void SettingsServerProcess::kill() {
  if (!child_) return;
  child_->kill(SIGKILL);
  child_->wait(std::chrono::seconds(10));
}

}  // namespace settingsserver
