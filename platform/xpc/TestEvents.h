#pragma once

// For tests of XPC code: what handlers saw, in order, with waits that end as
// soon as the condition holds (or after a generous limit).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace platform::xpc::testing {

class Events {
 public:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }
  // How many events start with `prefix` ("" counts all).
  std::size_t count(const std::string& prefix) const {
    std::lock_guard lock(mutex_);
    return countLocked(prefix);
  }
  bool waitFor(const std::string& prefix, std::size_t n = 1) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return countLocked(prefix) >= n; });
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::size_t countLocked(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& e : events_)
      if (e.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace platform::xpc::testing
