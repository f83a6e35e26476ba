#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/codec/Secret.h"

// The deployer's run as the wizard sees it: launched once, followed until a
// completion state, told to shut its status service down when the wizard
// quits. The real one launches the deployer and follows its status service;
// tests give scripted ones.
namespace setup {

class InstallRunDelegate {
 public:
  virtual ~InstallRunDelegate() = default;
  // A state read from the deployer (or 1 when contact was lost).
  virtual void runState(int state) = 0;
  // A progress value read by the poll.
  virtual void runProgress(std::int64_t progress) = 0;
};

class InstallRun {
 public:
  virtual ~InstallRun() = default;
  // The deployer's arguments and its standard input for the next start (the
  // remover's choice of removal and its password).
  virtual void setCommand(std::vector<std::string> arguments, std::optional<platform::SecretText> standardInput) = 0;
  // Launches the deployer of the bundle with administrator rights; false
  // when the launch failed (the wizard then shows state 1).
  virtual bool start(const std::string& bundlePath, InstallRunDelegate& delegate) = 0;
  // Ends following; tells the deployer to shut its service down when one was
  // announced.
  virtual void quit() = 0;
};

}  // namespace setup
