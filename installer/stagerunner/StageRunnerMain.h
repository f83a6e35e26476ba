#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/codec/Secret.h"

// The package deployer's command line:
//   StageRunner --install [--ui]
//   StageRunner --remove | --force_remove [--ui] [--tamper_password - | PASSWORD]
// "-" reads the password as one line (at most 1 KiB) from standard input,
// which keeps it off the command line every local user can read; a literal
// value is still taken from outside callers.
// The bundle it works on is the one holding its running image; the exit
// status is the run's completion state.
namespace installer {

struct StageRunnerArguments {
  enum class Action { None, Install, Remove, ForceRemove } action = Action::None;
  bool ui = false;
  bool tamperPasswordFromStandardInput = false;
  std::optional<platform::SecretText> tamperPassword;  // a literal one
};

inline constexpr std::size_t kMaximumTamperPasswordBytes = 1024;
// One line from the descriptor without its line end; nothing when it is
// longer than the limit or cannot be read.
std::optional<platform::SecretText> readTamperPasswordLine(int fd);
StageRunnerArguments parseStageRunnerArguments(const std::vector<std::string>& arguments);

// The bundle of a deployer image at "<bundle>/Contents/MacOS/tools/StageRunner"
// (or "<bundle>/Contents/MacOS/StageRunner").
std::string bundleOfDeployer(const std::string& executablePath);

int stageRunnerMain(int argc, char** argv);

}  // namespace installer
