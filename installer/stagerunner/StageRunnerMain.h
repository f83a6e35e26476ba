#pragma once

#include <string>
#include <vector>

// The package deployer's command line:
//   StageRunner --install [--ui]
//   StageRunner --remove | --force_remove [--ui] [--tamper_password PASSWORD]
// The bundle it works on is the one holding its running image; the exit
// status is the run's completion state.
namespace installer {

struct StageRunnerArguments {
  enum class Action { None, Install, Remove, ForceRemove } action = Action::None;
  bool ui = false;
};
StageRunnerArguments parseStageRunnerArguments(const std::vector<std::string>& arguments);

// The bundle of a deployer image at "<bundle>/Contents/MacOS/tools/StageRunner".
std::string bundleOfDeployer(const std::string& executablePath);

int stageRunnerMain(int argc, char** argv);

}  // namespace installer
