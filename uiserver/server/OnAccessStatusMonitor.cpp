/*
 * Keeps one status number from two inputs: the connection to the service and a timer that runs
 * while there is none. Losing the connection sets 1 and starts the timer; its expiry sets 2; a new
 * connection cancels it and subscribes to changes. Replies pass through onLoop, so status_ changes
 * on the loop's thread.
 */
#include "uiserver/server/OnAccessStatusMonitor.h"

namespace uiserver {

OnAccessStatusMonitor::OnAccessStatusMonitor(platform::RunLoop& loop, std::function<void(std::int32_t)> changed,
                                             AlertLog log)
    : loop_(loop), changed_(std::move(changed)), log_(std::move(log)) {}

void OnAccessStatusMonitor::start() {
  // status_ is already 1 in a new monitor, so a first start doesn't call changed_.
  setOnAccessStatus(1);
  oasConnectTimer_.invalidate();
  schedulePopup();
}

void OnAccessStatusMonitor::schedulePopup() {
  oasConnectTimer_ = loop_.addTimer(kBrokenAfter, false, [this] { scandNotRunning(); });
}

void OnAccessStatusMonitor::scandNotRunning() {
  oasConnectTimer_.invalidate();
  setOnAccessStatus(2);
}

void OnAccessStatusMonitor::setOnAccessStatus(std::int32_t status) {
  if (status == status_) return;
  status_ = status;
  if (changed_) changed_(status);
}

std::function<void(bool)> OnAccessStatusMonitor::onLoop(std::function<void(OnAccessStatusMonitor&, bool)> work) {
  std::weak_ptr<OnAccessStatusMonitor*> weak = self_;
  platform::RunLoopRef loop = loop_.ref();
  // The returned function may run on another thread, so it just posts. The weak pointer is locked
  // on the loop, where a destroyed monitor turns the work into nothing.
  return [weak, loop, work = std::move(work)](bool enabled) {
    loop.post([weak, work, enabled] {
      if (auto self = weak.lock()) work(**self, enabled);
    });
  };
}

void OnAccessStatusMonitor::connectionChanged(std::shared_ptr<OnAccessStatusSource> source) {
  oasConnectTimer_.invalidate();
  source_ = std::move(source);
  if (source_) {
    source_->registerOnAccessStatusHandler(onLoop([](OnAccessStatusMonitor& self, bool enabled) {
      self.setOnAccessStatus(enabled ? 0 : 1);
    }));
  } else {
    setOnAccessStatus(1);
    schedulePopup();
  }
}

void OnAccessStatusMonitor::handleOnAccessStatusChange(const platform::Notification&) {
  log_(kUiServerLogTag, "apparently, on-access status has changed");
  if (!source_) return;
  source_->receiveOnAccessStatus(onLoop([](OnAccessStatusMonitor& self, bool enabled) {
    self.log_(kUiServerLogTag, std::string("on-access is ") + (enabled ? "enabled" : "disabled"));
    self.setOnAccessStatus(enabled ? 0 : 1);
  }));
}

}  // namespace uiserver
