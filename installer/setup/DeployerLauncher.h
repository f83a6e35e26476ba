#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/codec/Secret.h"
#include "platform/system/Spawn.h"

// Starts the package deployer with administrator rights, without waiting
// for it. Shared by both wizards.
namespace setup {

struct LaunchRequest {
  std::string deployerPath;  // absolute
  std::vector<std::string> arguments;
  // Text written to the deployer's standard input (a pipe), else /dev/null:
  // a secret never goes on a command line, which every local user can read.
  std::optional<platform::SecretText> standardInput;
};

struct LaunchedDeployer {
  platform::ChildProcess process;  // pkexec, or the deployer itself
  uid_t deployerUid;               // who the deployer runs as (0 through pkexec)
};

class DeployerLauncher {
 public:
  virtual ~DeployerLauncher() = default;
  // The started process, or nothing when it could not be started.
  virtual std::optional<LaunchedDeployer> launch(const LaunchRequest& request) = 0;
};

// pkexec (install setting "installer"/"Pkexec") with the deployer's absolute
// path; the deployer directly when we are root already, or when QUARIX_ROOT
// names a sandbox (pkexec empties the environment, and the deployer would act
// on the real system). Standard output and error go to /dev/null.
inline constexpr const char kDefaultPkexecPath[] = "/usr/bin/pkexec";

class PrivilegedLauncher : public DeployerLauncher {
 public:
  std::optional<LaunchedDeployer> launch(const LaunchRequest& request) override;
  // The command the launch runs: path first, then its arguments.
  static std::vector<std::string> commandFor(const LaunchRequest& request, uid_t euid, const std::string& systemRoot);
};

}  // namespace setup
