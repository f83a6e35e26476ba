#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/notify/Notification.h"
#include "platform/runloop/RunLoop.h"
#include "uiserver/alerts/AlertLog.h"

// The on-access status the tray item shows: 0 on, 1 off or not known yet,
// 2 broken (no status service for 60 seconds). Main thread only: the
// service's callbacks are moved to the loop before they arrive here.
namespace uiserver {

// One connection to the on-access status service.
class OnAccessStatusSource {
 public:
  virtual ~OnAccessStatusSource() = default;
  // Asks once; the reply on any thread.
  virtual void receiveOnAccessStatus(std::function<void(bool enabled)> reply) = 0;
  // Every change from now on, on any thread.
  virtual void registerOnAccessStatusHandler(std::function<void(bool enabled)> handler) = 0;
};

class OnAccessStatusMonitor {
 public:
  static constexpr std::chrono::seconds kBrokenAfter{60};

  // `changed` gets every new value.
  OnAccessStatusMonitor(platform::RunLoop& loop, std::function<void(std::int32_t)> changed,
                        AlertLog log = diagnosticsAlertLog());

  // Start-up: 1, and the 60-second timer.
  void start();
  // On the loop: the service connected (a source) or was lost (null).
  void connectionChanged(std::shared_ptr<OnAccessStatusSource> source);
  // The distributed notification: re-read while connected.
  void handleOnAccessStatusChange(const platform::Notification& notification);
  void setOnAccessStatus(std::int32_t status);
  std::int32_t onAccessStatus() const { return status_; }
  bool isConnectTimerRunning() const { return oasConnectTimer_.isValid(); }

 private:
  void schedulePopup();
  void scandNotRunning();
  // Runs `work` on the loop unless this monitor is gone.
  std::function<void(bool)> onLoop(std::function<void(OnAccessStatusMonitor&, bool)> work);

  platform::RunLoop& loop_;
  std::function<void(std::int32_t)> changed_;
  AlertLog log_;
  std::int32_t status_ = 1;
  std::shared_ptr<OnAccessStatusSource> source_;
  platform::Timer oasConnectTimer_;
  std::shared_ptr<OnAccessStatusMonitor*> self_ = std::make_shared<OnAccessStatusMonitor*>(this);
};

}  // namespace uiserver
