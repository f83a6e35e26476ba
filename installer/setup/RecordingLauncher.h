#pragma once

#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "installer/setup/DeployerLauncher.h"

// Tests' launcher: records every launch and starts the deployer unprivileged
// (its standard input as asked), optionally through a wrapper command (to run
// it as another user), or a process that ends at once with a refusal's status.
namespace setuptest {

class RecordingLauncher : public setup::DeployerLauncher {
 public:
  struct Launch {
    setup::LaunchRequest request;
    std::string workingDirectory;
    std::map<std::string, std::string> environment;
  };
  std::vector<Launch> launches;
  std::optional<int> exitAtOnce;  // 126, 127: pkexec's refusals
  bool fails = false;
  std::vector<std::string> wrapper;  // e.g. setpriv and its options
  std::map<std::string, std::string> environment;
  pid_t lastPid = -1;

  std::optional<setup::LaunchedDeployer> launch(const setup::LaunchRequest& request) override {
    launches.push_back({request, "/", environment});
    if (fails) return std::nullopt;
    platform::SpawnOptions options;
    if (exitAtOnce) {
      options.path = "/bin/sh";
      options.arguments = {"-c", "exit " + std::to_string(*exitAtOnce)};
    } else if (!wrapper.empty()) {
      options.path = wrapper.front();
      options.arguments.assign(wrapper.begin() + 1, wrapper.end());
      options.arguments.push_back(request.deployerPath);
      options.arguments.insert(options.arguments.end(), request.arguments.begin(), request.arguments.end());
    } else {
      options.path = request.deployerPath;
      options.arguments = request.arguments;
    }
    options.environment = environment;
    options.nullOutput = true;
    options.workingDirectory = "/";
    options.pipeStdin = request.standardInput.has_value();
    auto child = platform::ChildProcess::spawn(options);
    if (!child) return std::nullopt;
    if (request.standardInput) {
      child->writeStdin(request.standardInput->view());
      child->closeStdin();
    }
    lastPid = child->pid();
    return setup::LaunchedDeployer{std::move(*child), ::geteuid()};
  }
};

}  // namespace setuptest
