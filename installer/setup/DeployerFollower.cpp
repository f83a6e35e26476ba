/*
 * Starts the deployer as a separate process and turns what it does into progress and state calls
 * on a delegate. Once the deployer announces its status service, a client is made for it, and
 * update notifications and a repeating timer both lead to fresh reads from that service. A
 * deadline and a watch on the process cover a deployer that stays silent or ends early. The paths
 * to a result meet in report(), where completed_ stops further states after a completion state.
 * setCommand() belongs before start(), and quit() ends the following without killing the deployer.
 */
#include "installer/setup/DeployerFollower.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "installer/common/InstallerConstants.h"
#include "installer/common/InstallerLog.h"
#include "installer/common/InstallerState.h"
#include "installer/setup/WorkingBundle.h"
#include "installer/statusservice/QMEInstallationStatusService.h"
#include "platform/notify/DistributedNotificationCenter.h"

namespace setup {

namespace {

constexpr int kGeneralFailure = 1;

// The descriptor becomes readable when the process ends, which lets the run loop wait for it. A
// failed call gives -1, which start() checks for.
platform::UniqueFd openProcessFd(pid_t pid) {
  return platform::UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

// An exit with code 126 gives "126", an end by signal 9 gives "signal 9".
std::string exitText(const platform::ExitStatus& status) {
  if (status.exited) return std::to_string(status.code);
  return "signal " + std::to_string(status.signal);
}

}  // namespace

DeployerFollower::DeployerFollower(platform::RunLoop& loop, DeployerLauncher& launcher, FollowerOptions options)
    : loop_(loop), launcher_(launcher), options_(std::move(options)) {}

DeployerFollower::~DeployerFollower() {
  // The callbacks hold this object's address, so they must not outlive it.
  startObserver_.remove();
  updateObserver_.remove();
}

// Call this before start(), which copies the arguments and takes the input out of the options; a
// later call does not reach the launched process.
void DeployerFollower::setCommand(std::vector<std::string> arguments,
                                  std::optional<platform::SecretText> standardInput) {
  options_.arguments = std::move(arguments);
  options_.standardInput = std::move(standardInput);
}

bool DeployerFollower::start(const std::string& bundlePath, InstallRunDelegate& delegate) {
  // delegate_ doubles as the mark of a start and stays set after a failed launch, so one object
  // makes one attempt. Only its address is kept, so the delegate must outlive its use here.
  if (delegate_) return false;
  delegate_ = &delegate;
  const WorkingBundle bundle(bundlePath);
  observedObject_ = bundle.resolvedPath();
  auto& center = platform::DistributedNotificationCenter::shared();
  // The observers are in place before the launch, so an announcement made right after the process
  // starts is not missed.
  startObserver_ = center.addObserver(
      {kQMEInstallationStatusServiceStartedNotification, observedObject_},
      [this](const platform::Notification& n) { handleStartNotification(n); }, &loop_);
  updateObserver_ = center.addObserver(
      {kQMEInstallationStatusUpdatedNotification, observedObject_},
      [this](const platform::Notification& n) { handleUpdateNotification(n); }, &loop_);
  QUARIX_INSTALLER_LOG("install debug", "----- added observers for %s and %s notifications on object: %s",
                       kQMEInstallationStatusServiceStartedNotification, kQMEInstallationStatusUpdatedNotification,
                       observedObject_.c_str());

  LaunchRequest request{bundle.deployerPath(), options_.arguments, std::move(options_.standardInput)};
  // A moved-from optional still holds a value, so it is emptied explicitly.
  options_.standardInput.reset();
  auto launched = launcher_.launch(request);
  // The text (a password) is wiped as soon as the deployer has it.
  request.standardInput.reset();
  if (!launched) {
    QUARIX_INSTALLER_LOG("install notice", "Authentication failed. Result: %d", errno);
    startObserver_.remove();
    updateObserver_.remove();
    return false;
  }
  // The posters of notifications and the peer behind the status service are both checked against
  // this uid.
  deployerUid_ = launched->deployerUid;
  process_ = std::move(launched->process);
  processFd_ = openProcessFd(process_->pid());
  // Without a descriptor there is no watch; the deadline then still reports a deployer that never
  // announces itself, and polling notices a service that goes away.
  if (processFd_.get() >= 0) processWatch_ = loop_.watchReadable(processFd_.get(), [this] { processEnded(); });
  QUARIX_INSTALLER_LOG("install debug", "Successfully started %s", kQMEStageRunnerPath);
  deadline_ = loop_.addTimer(options_.announcementDeadline, false, [this] { launchTimeout(); });
  pollTimer_ = loop_.addTimer(options_.pollInterval, true, [this] { pollProgress(); });
  return true;
}

// A notification that carries no poster uid is refused like one with the wrong uid.
bool DeployerFollower::trustedPoster(const platform::Notification& notification) const {
  return notification.posterUid && *notification.posterUid == deployerUid_;
}

void DeployerFollower::handleStartNotification(const platform::Notification& notification) {
  QUARIX_INSTALLER_LOG("install debug", "handleStageRunnerStartNotification");
  if (completed_ || quit_) return;
  // Any local process can post for the bundle's path; only the deployer we
  // launched counts.
  if (!trustedPoster(notification)) {
    QUARIX_INSTALLER_LOG("install notice", "Ignoring a start notification posted by uid %d",
                         notification.posterUid ? static_cast<int>(*notification.posterUid) : -1);
    return;
  }
  const platform::Value* name = notification.userInfo.find(kQMEInstallationStatusServiceName);
  // The name must begin with the expected prefix; a missing name is refused the same way and the
  // deadline keeps running.
  if (!name || name->stringValue().rfind(kQMEInstallationStatusServicePrefix, 0) != 0) {
    QUARIX_INSTALLER_LOG("install notice", "Ignoring a start notification without a status service name");
    return;
  }
  serviceName_ = name->stringValue();
  client_ = std::make_unique<QuarixDistantObject>(serviceName_, installationStatusProtocol().name, std::nullopt);
  // The connection whose peer was checked is the one every call uses.
  client_->setPersistConnection(true);
  // Stays set when the client is dropped later, so a lost service is not mistaken for one that
  // never appeared.
  announced_ = true;
  QUARIX_INSTALLER_LOG("install debug", "----- <%s> stageRunner = %s", kQMEInstallationStatusProtocol,
                       serviceName_.c_str());
  // Reads the state at once instead of waiting for the first poll.
  update();
}

void DeployerFollower::handleUpdateNotification(const platform::Notification& notification) {
  QUARIX_INSTALLER_LOG("install debug", "handleStageRunnerUpdateNotification");
  // The notification is only a prompt to look: the state is read from the service, not taken from
  // its contents.
  if (!trustedPoster(notification)) return;
  update();
}

// Checks the peer's uid before each request is sent. When the peer is wrong or absent, or the call
// raised an exception, the client is dropped and the loss reported here, so callers just return on
// an empty result.
std::optional<platform::Value> DeployerFollower::call(const std::string& selector) {
  if (!client_) return std::nullopt;
  auto proxy = client_->rootProxy();
  const auto peer = proxy && proxy->connection() ? proxy->connection()->peer() : std::nullopt;
  if (!peer || peer->uid != deployerUid_) {
    if (peer)
      QUARIX_INSTALLER_LOG("install error", "Refusing the status service %s: it is served by uid %d",
                           serviceName_.c_str(), static_cast<int>(peer->uid));
    else
      QUARIX_INSTALLER_LOG("install error", "The status service %s cannot be reached", serviceName_.c_str());
    // The client goes before the delegate hears of it, so an update() made from the delegate's
    // callback returns early.
    client_.reset();
    lostContact();
    return std::nullopt;
  }
  platform::Value result = client_->forwardInvocation(selector, {});
  if (auto exception = client_->recentException()) {
    QUARIX_INSTALLER_LOG("install error", "Stage runner proxy sent exception. %s", exception->name().c_str());
    client_.reset();
    lostContact();
    return std::nullopt;
  }
  return result;
}

// True means that a state was read and passed on, not that the run is complete.
bool DeployerFollower::update() {
  if (!client_ || completed_) return false;
  auto state = call("getCurrentState");
  if (!state) return false;
  const int value = static_cast<int>(state->intValue(kGeneralFailure));
  QUARIX_INSTALLER_LOG("install debug", "Updating notification with state: %s (%d) ", getNameForState(value), value);
  report(value);
  return true;
}

void DeployerFollower::pollProgress() {
  if (!client_ || completed_) return;
  auto progress = call("getProgress");
  if (!progress) return;
  // Progress goes out before the state, so the last figure arrives ahead of a completion state.
  // The delegate may quit here; update() then finds no client and does nothing.
  if (delegate_) delegate_->runProgress(progress->int64Value(0));
  update();
}

void DeployerFollower::launchTimeout() {
  // Any sign of the service, even one since lost, makes the deadline meaningless.
  if (client_ || completed_ || announced_) return;
  QUARIX_INSTALLER_LOG("install error",
                       "StageRunner failed to communicate with the Installer UI within the timeout period.");
  report(kGeneralFailure);
}

void DeployerFollower::processEnded() {
  // The descriptor of an ended process stays readable, so a watch left in place would keep firing.
  processWatch_.cancel();
  if (!process_) return;
  // A wait of zero collects the exit status without holding up the run loop.
  const auto status = process_->wait(std::chrono::milliseconds(0));
  if (!status) return;
  if (completed_) return;
  if (!announced_) {
    // pkexec ends with 126 when the user refused and 127 when it could not
    // authorise at all; either way nothing will announce itself.
    QUARIX_INSTALLER_LOG("install notice", "StageRunner ended before announcing its status service: %s",
                         exitText(*status).c_str());
    report(kGeneralFailure);
    return;
  }
  // Ended without a completion state seen: the service may still answer one
  // last time with the final state.
  update();
  // Reached when the service gave no answer or one that was not a completion state; with the
  // process gone, no later state can be expected from it.
  if (!completed_) lostContact();
}

void DeployerFollower::lostContact() {
  // A service that goes away after a completion state is normal and must not turn the result into
  // a failure.
  if (completed_) {
    QUARIX_INSTALLER_LOG("install notice", "Lost contact with StageRunner after the run completed");
    return;
  }
  report(kGeneralFailure);
}

void DeployerFollower::report(int state) {
  if (completed_) return;
  if (isCompletionState(static_cast<unsigned>(state))) {
    // Set before the delegate is called, so anything the callback triggers already sees the run as
    // completed. Other states leave the timers running and may be reported repeatedly.
    completed_ = true;
    pollTimer_.invalidate();
    deadline_.invalidate();
  }
  if (delegate_) delegate_->runState(state);
}

void DeployerFollower::quit() {
  if (quit_) return;
  quit_ = true;
  QUARIX_INSTALLER_LOG("install debug", "Sending shutdownService to service: <%s>%s", kQMEInstallationStatusProtocol,
                       serviceName_.c_str());
  pollTimer_.invalidate();
  deadline_.invalidate();
  if (client_) {
    // The peer check is repeated here instead of using call(), which would report a lost service
    // to the delegate as a failed run.
    auto proxy = client_->rootProxy();
    const auto peer = proxy && proxy->connection() ? proxy->connection()->peer() : std::nullopt;
    if (peer && peer->uid == deployerUid_) {
      try {
        // A one way call does not wait for a reply, so a service that is already closing cannot
        // hold up the quit.
        proxy->connection()->callOneWay("shutdownService", {});
      } catch (const platform::ipc::Exception& e) {
        QUARIX_INSTALLER_LOG("install notice", "Stage runner proxy sent exception. %s", e.name().c_str());
      }
    }
    client_.reset();
  }
  startObserver_.remove();
  updateObserver_.remove();
  processWatch_.cancel();
  // The deployer finishes by itself: the wizard ending must not kill it.
  if (process_ && !process_->wait(std::chrono::milliseconds(0))) process_->detach();
}

}  // namespace setup
