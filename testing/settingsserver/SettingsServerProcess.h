#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/Spawn.h"

namespace settingsserver {

// The settings-server stand-in as a child process of a test, started in the
// test's system root (it inherits QUARIX_ROOT).
class SettingsServerProcess {
 public:
  explicit SettingsServerProcess(std::vector<std::string> arguments = {});
  ~SettingsServerProcess();
  // Waits for "ready"; the lines read before it are kept in `lines()`.
  bool waitReady();
  // The next line of its output (nothing after a generous time-out).
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void send(const std::string& command);
  void kill();
  const std::vector<std::string>& lines() const { return lines_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

 private:
  std::optional<platform::ChildProcess> child_;
  std::vector<std::string> lines_;
};

}  // namespace settingsserver
