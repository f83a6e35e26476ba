#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "installer/statusservice/QMEInstallController.h"
#include "platform/core/Mutex.h"
#include "platform/ipc/Server.h"
#include "foundation/distobj/RemoteProtocol.h"
#include "platform/runloop/RunLoop.h"

// The protocol's name and its three selectors, as the wizards' distant
// objects know them (registered with the remote protocols by this library).
inline constexpr const char kQMEInstallationStatusProtocol[] = "QMEInstallationStatusProtocol";
inline constexpr const char kQMEInstallationStatusServicePrefix[] = "com.quarix.installer.status.";
// The registered protocol; a client that links only this call still gets it
// registered (a static library leaves unreferenced objects out).
const RemoteProtocol& installationStatusProtocol();

// When set, every announcement, state notification and getCurrentState
// writes a debug line. Set by the deployer before the service starts.
extern std::atomic<bool> gDoLogCommunications;

// The deployer's installation status service: serves the controller's state
// and progress over distributed objects on a thread of its own, announces
// itself, posts a notification after each change of state, and ends when a
// wizard sends shutdownService (or the deployer shuts it down).
//
// Threads: the deployer's thread makes the object, starts, waits for and
// destroys it, and calls stateUpdatedNotification; remote calls run on the
// status server thread. The flags are atomic or under `mutex_`.
class QMEInstallationStatusService {
 public:
  QMEInstallationStatusService(std::string serviceName, QMEInstallController& controller);
  ~QMEInstallationStatusService();
  QMEInstallationStatusService(const QMEInstallationStatusService&) = delete;
  QMEInstallationStatusService& operator=(const QMEInstallationStatusService&) = delete;

  // "com.quarix.installer.status." and a random part nobody can guess.
  static std::string makeServiceName();
  // Who may call: root, the deployer's real user and the user pkexec
  // started it for (PKEXEC_UID).
  static bool isServedPeer(uid_t uid);

  const std::string& serviceName() const { return serviceName_; }
  bool serviceStarted() const { return serviceStarted_.load(); }

  void startServer() QX_EXCLUDES(mutex_);
  // Waits until set-up has ended (at once when the server was never
  // started); true when the service was registered and announced.
  bool waitForSetUp() QX_EXCLUDES(mutex_);
  void stateUpdatedNotification();

  int getCurrentState();
  std::int64_t getProgress() const { return controller_.getProgress(); }
  void shutdownService() QX_EXCLUDES(mutex_) { shutdownStatusServer(); }
  void cancelInstallation() { controller_.cancelInstallation(); }
  void shutdownStatusServer() QX_EXCLUDES(mutex_);
  // Returns once the service's loop has ended (at once when it never ran or
  // failed to set up), or when `limit` passes; true unless the limit ended it.
  bool waitForServiceCompletion(std::chrono::steady_clock::duration limit = std::chrono::hours(24 * 365))
      QX_EXCLUDES(mutex_);

 private:
  void startStatusService() QX_EXCLUDES(mutex_);
  bool setupStatusService(platform::RunLoop& loop, std::unique_ptr<platform::ipc::Server>& server);
  platform::ipc::SelectorTable selectors();
  void endService() QX_EXCLUDES(mutex_);

  const std::string serviceName_;
  QMEInstallController& controller_;
  std::atomic<bool> serviceStarted_{false};

  platform::Mutex mutex_;
  platform::CondVar condition_;
  bool runLoopShouldKeepRunning_ QX_GUARDED_BY(mutex_) = true;
  bool threadStarted_ QX_GUARDED_BY(mutex_) = false;
  bool setUpEnded_ QX_GUARDED_BY(mutex_) = false;
  bool loopEnded_ QX_GUARDED_BY(mutex_) = false;
  platform::RunLoopRef loop_ QX_GUARDED_BY(mutex_);
  std::thread statusServerThread_;
};
