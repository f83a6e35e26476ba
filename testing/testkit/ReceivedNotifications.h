#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "platform/core/Mutex.h"
#include "platform/notify/DistributedNotificationCenter.h"
#include "testing/testkit/Eventually.h"

namespace testkit {

// The user information of every notification of one name this process
// receives, from the moment it is made. The centre's thread adds; any thread
// may read.
class ReceivedNotifications {
 public:
  explicit ReceivedNotifications(const char* name)
      : observer_(platform::DistributedNotificationCenter::shared().addObserver(
            platform::NotificationFilter(name), [this](const platform::Notification& n) {
              platform::MutexLock lock(mutex_);
              received_.push_back(n.userInfo);
            })) {}
  std::vector<platform::Value> all() {
    platform::MutexLock lock(mutex_);
    return received_;
  }
  // Whether one wanted arrives in time.
  bool waitFor(const std::function<bool(const platform::Value&)>& wanted) {
    return eventually([&] {
      const auto now = all();
      return std::any_of(now.begin(), now.end(), wanted);
    });
  }

 private:
  platform::Mutex mutex_;
  std::vector<platform::Value> received_ QX_GUARDED_BY(mutex_);
  platform::ObserverToken observer_;
};

}  // namespace testkit
