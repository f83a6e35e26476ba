#pragma once

// What the scan agent's tests share. Test support only.

#include <memory>
#include <vector>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/core/Mutex.h"
#include "platform/notify/DistributedNotificationCenter.h"

namespace scanagenttest {

// A client helper that looks services up again after 1 s instead of 10.
inline std::shared_ptr<foundation::QMEXPCClientHelper> quickHelper() {
  auto helper = foundation::QMEXPCClientHelper::create();
  helper->setRetryDelay(1);
  return helper;
}

// The user information of every notification of a name this process receives.
class Received {
 public:
  explicit Received(const char* name)
      : observer_(platform::DistributedNotificationCenter::shared().addObserver(
            platform::NotificationFilter(name), [this](const platform::Notification& n) {
              platform::MutexLock lock(mutex_);
              received_.push_back(n.userInfo);
            })) {}
  std::vector<platform::Value> all() {
    platform::MutexLock lock(mutex_);
    return received_;
  }

 private:
  platform::Mutex mutex_;
  std::vector<platform::Value> received_ QX_GUARDED_BY(mutex_);
  platform::ObserverToken observer_;
};

}  // namespace scanagenttest
