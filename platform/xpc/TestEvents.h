#pragma once

// For tests of XPC code: what handlers saw, in order, with waits that end as
// soon as the condition holds (or after a generous limit). Any thread may
// add, count and wait.

#include <chrono>
#include <string>
#include <vector>

#include "platform/core/Mutex.h"

namespace xpctest {

class Events {
 public:
  void add(std::string event) QX_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notifyAll();
  }
  // How many events start with `prefix` ("" counts all).
  std::size_t count(const std::string& prefix) const QX_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return countLocked(prefix);
  }
  bool waitFor(const std::string& prefix, std::size_t n = 1) QX_EXCLUDES(mutex_) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    platform::MutexLock lock(mutex_);
    while (countLocked(prefix) < n) {
      if (!changed_.waitUntil(mutex_, deadline)) return countLocked(prefix) >= n;
    }
    return true;
  }
  std::vector<std::string> all() const QX_EXCLUDES(mutex_) {
    platform::MutexLock lock(mutex_);
    return events_;
  }

 private:
  std::size_t countLocked(const std::string& prefix) const QX_REQUIRES(mutex_) {
    std::size_t n = 0;
    for (const auto& e : events_)
      if (e.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  mutable platform::Mutex mutex_;
  platform::CondVar changed_;
  std::vector<std::string> events_ QX_GUARDED_BY(mutex_);
};

}  // namespace xpctest
