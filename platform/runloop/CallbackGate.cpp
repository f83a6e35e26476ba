#include "platform/runloop/CallbackGate.h"

#include <algorithm>

namespace platform {

bool CallbackGate::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  running_.push_back(std::this_thread::get_id());
  return true;
}

void CallbackGate::exit() {
  std::lock_guard lock(mutex_);
  auto it = std::find(running_.begin(), running_.end(), std::this_thread::get_id());
  if (it != running_.end()) running_.erase(it);
  idle_.notify_all();
}

void CallbackGate::close() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  const auto self = std::this_thread::get_id();
  idle_.wait(lock, [&] {
    return std::all_of(running_.begin(), running_.end(), [&](std::thread::id id) { return id == self; });
  });
}

bool CallbackGate::isOpen() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

}  // namespace platform
