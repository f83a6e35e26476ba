#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "platform/codec/UniqueFd.h"
#include "platform/core/Mutex.h"
#include "uiserver/statuslink/FRStatusHandOver.h"

// The tray's status watch on the update daemon: one long-lived connection
// on a thread of its own, every body handed to the main thread. At start,
// and after the daemon announced a restart (state 13), the daemon has 300
// attempts to come up before "not running" (state 14) is shown, and only
// while its bundle is installed; any other loss shows state 14 at once.
namespace uiserver {

// The pause between two connection attempts (one second). `pause` returns
// false once the thread is being stopped. Called on the status thread only;
// `interrupt` from any thread.
class FRRetrySleeper {
 public:
  virtual ~FRRetrySleeper() = default;
  virtual bool pause() = 0;
  virtual void interrupt() = 0;
};

// Sleeps one second, cut short by `interrupt`.
std::unique_ptr<FRRetrySleeper> oneSecondSleeper();

// The update daemon's application bundle, whose presence lets the status
// thread report a daemon that does not come up.
bool updateDaemonBundleExists();

class FRStatusThread {
 public:
  struct Options {
    std::unique_ptr<FRRetrySleeper> sleeper = oneSecondSleeper();
    std::function<bool()> bundleExists = updateDaemonBundleExists;
  };
  FRStatusThread(FRStatusHandOver& handOver, Options options);
  // Stops and joins.
  ~FRStatusThread();
  FRStatusThread(const FRStatusThread&) = delete;
  FRStatusThread& operator=(const FRStatusThread&) = delete;

  void start();
  // Any thread but the status thread: sets the flag, shuts the socket down,
  // opens the gate and joins.
  void stop();

 private:
  void frStatusThread();
  // A connected descriptor, or empty once stopping.
  platform::UniqueFd initFRStatusSocketForUpdate(bool count);
  void setSocket(int fd);

  FRStatusHandOver& handOver_;
  Options options_;
  std::atomic<bool> stopping_{false};
  platform::Mutex socketLock_;
  int socket_ QX_GUARDED_BY(socketLock_) = -1;
  std::thread thread_;
};

}  // namespace uiserver
