#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/system/Spawn.h"

namespace servicemanager {

// The service-manager stand-in as a child process of a test, started in the
// test's system root (it inherits QUARIX_ROOT). Its output lines are read
// one at a time; `waitFor` skips to a given line.
class ServiceManagerProcess {
 public:
  explicit ServiceManagerProcess(std::vector<std::string> arguments = {});
  ~ServiceManagerProcess();
  ServiceManagerProcess(const ServiceManagerProcess&) = delete;
  ServiceManagerProcess& operator=(const ServiceManagerProcess&) = delete;

  bool waitReady() { return waitFor("ready"); }
  // Reads lines until one equals `line` (true) or output ends or a generous
  // time-out passes (false). Lines read on the way are kept in `lines()`.
  bool waitFor(const std::string& line);
  std::optional<std::string> nextLine(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  void send(const std::string& command);
  void kill();
  const std::vector<std::string>& lines() const { return lines_; }
  pid_t pid() const { return child_ ? child_->pid() : -1; }

 private:
  std::optional<platform::ChildProcess> child_;
  std::vector<std::string> lines_;
};

}  // namespace servicemanager
