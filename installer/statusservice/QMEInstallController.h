#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// The deployer's run as its status service and its steps see it: the state
// (QMEInstallerState), the progress, whether the main work has ended, and a
// request to stop. Every field is atomic: the deployer's threads write them,
// the status service's thread reads them (and may correct the state).
// The observer is set before any thread starts and called on the thread
// that changed the state.
class QMEInstallController {
 public:
  explicit QMEInstallController(std::string postingNotificationId = {})
      : postingNotificationId_(std::move(postingNotificationId)) {}

  int installerState() const { return state_.load(); }
  void setInstallerState(int state);
  bool mainThreadComplete() const { return mainThreadComplete_.load(); }
  void setMainThreadComplete(bool complete) { mainThreadComplete_.store(complete); }
  // Percent done, 0 to 100; above 100: unknown.
  std::int64_t getProgress() const { return progress_.load(); }
  void setProgress(std::int64_t percent) { progress_.store(percent); }
  void cancelInstallation() { cancelRequested_.store(true); }
  bool cancelRequested() const { return cancelRequested_.load(); }
  // The object of every notification the status service posts: the path of
  // the bundle holding the running deployer.
  const std::string& postingNotificationId() const { return postingNotificationId_; }

  void setStateObserver(std::function<void(int state)> observer) { observer_ = std::move(observer); }

 private:
  std::atomic<int> state_{11};
  std::atomic<bool> mainThreadComplete_{false};
  std::atomic<std::int64_t> progress_{0};
  std::atomic<bool> cancelRequested_{false};
  const std::string postingNotificationId_;
  std::function<void(int)> observer_;
};
