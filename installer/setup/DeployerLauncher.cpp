/*
 * Builds the deployer's command, spawns it and hands back the process together with the user the
 * deployer runs as. The choice between pkexec and a direct start is made once, in commandFor();
 * launch() reads it back from the command's first element to decide which user to report.
 */
#include "installer/setup/DeployerLauncher.h"

#include <unistd.h>

#include <cstdlib>

#include "platform/settings/InstallSettings.h"

namespace setup {

std::vector<std::string> PrivilegedLauncher::commandFor(const LaunchRequest& request, uid_t euid,
                                                        const std::string& systemRoot) {
  std::vector<std::string> command;
  const bool sandbox = !systemRoot.empty() && systemRoot != "/";
  // User 1000 with no root set gets pkexec, the deployer, then its arguments; user 0, or a root
  // such as /tmp/box, gets the deployer first.
  if (euid != 0 && !sandbox) command.push_back(platform::installSetting("installer", "Pkexec", kDefaultPkexecPath));
  command.push_back(request.deployerPath);
  command.insert(command.end(), request.arguments.begin(), request.arguments.end());
  return command;
}

std::optional<LaunchedDeployer> PrivilegedLauncher::launch(const LaunchRequest& request) {
  if (request.deployerPath.empty() || request.deployerPath.front() != '/') return std::nullopt;
  const char* root = std::getenv("QUARIX_ROOT");
  auto command = commandFor(request, ::geteuid(), root ? root : "");
  const bool throughPkexec = command.front() != request.deployerPath;
  platform::SpawnOptions options;
  options.path = command.front();
  options.arguments.assign(command.begin() + 1, command.end());
  options.nullOutput = true;
  options.pipeStdin = request.standardInput.has_value();
  // The deployer relies on no folder; "/" keeps it off the wizard's.
  options.workingDirectory = "/";
  auto child = platform::ChildProcess::spawn(options);
  if (!child) return std::nullopt;
  if (request.standardInput) {
    child->writeStdin(request.standardInput->view());
    // Closing the pipe gives the deployer end of file after the text.
    child->closeStdin();
  }
  return LaunchedDeployer{std::move(*child), throughPkexec ? 0 : ::geteuid()};
}

}  // namespace setup
