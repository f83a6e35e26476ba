#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/distobj/QuarixDistantObject.h"
#include "installer/setup/DeployerLauncher.h"
#include "installer/setup/InstallRun.h"
#include "platform/codec/UniqueFd.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"

// Launches the deployer of a bundle and follows its status service until a
// completion state: the deployer's notifications for the bundle's resolved
// path, counted only when the deployer's user posted them; the status
// client, used only while the server is that user; the poll every second,
// the deadline for an announcement and the launch watch. Shared by both
// wizards. Main thread (the loop's) only.
namespace setup {

struct FollowerOptions {
  std::vector<std::string> arguments{"--install", "--ui"};
  std::optional<platform::SecretText> standardInput;
  std::chrono::seconds pollInterval{1};
  std::chrono::seconds announcementDeadline{600};
};

class DeployerFollower : public InstallRun {
 public:
  DeployerFollower(platform::RunLoop& loop, DeployerLauncher& launcher, FollowerOptions options = {});
  ~DeployerFollower() override;
  DeployerFollower(const DeployerFollower&) = delete;
  DeployerFollower& operator=(const DeployerFollower&) = delete;

  void setCommand(std::vector<std::string> arguments, std::optional<platform::SecretText> standardInput) override;
  bool start(const std::string& bundlePath, InstallRunDelegate& delegate) override;
  void quit() override;

  // The path the notifications are observed for, and the service followed.
  const std::string& observedObject() const { return observedObject_; }
  const std::string& serviceName() const { return serviceName_; }
  bool hasClient() const { return client_ != nullptr; }

 private:
  void handleStartNotification(const platform::Notification& notification);
  void handleUpdateNotification(const platform::Notification& notification);
  bool trustedPoster(const platform::Notification& notification) const;
  // Asks the state; false when the call failed (the client is then dropped).
  bool update();
  void pollProgress();
  void launchTimeout();
  void processEnded();
  std::optional<platform::Value> call(const std::string& selector);
  void report(int state);
  void lostContact();

  platform::RunLoop& loop_;
  DeployerLauncher& launcher_;
  FollowerOptions options_;
  InstallRunDelegate* delegate_ = nullptr;
  std::string observedObject_;
  std::string serviceName_;
  uid_t deployerUid_ = 0;
  std::unique_ptr<QuarixDistantObject> client_;
  std::optional<platform::ChildProcess> process_;
  platform::UniqueFd processFd_;
  platform::Watch processWatch_;
  platform::Timer pollTimer_;
  platform::Timer deadline_;
  platform::ObserverToken startObserver_;
  platform::ObserverToken updateObserver_;
  bool announced_ = false;
  bool completed_ = false;
  bool quit_ = false;
};

}  // namespace setup
