/*
 * Tracks which threads are inside a callback so that close() can wait for the others.
 */
#include "platform/runloop/CallbackGate.h"

#include <algorithm>

namespace platform {

bool CallbackGate::enter() {
  MutexLock lock(mutex_);
  if (closed_) return false;
  running_.push_back(std::this_thread::get_id());
  return true;
}

void CallbackGate::exit() {
  MutexLock lock(mutex_);
  auto it = std::find(running_.begin(), running_.end(), std::this_thread::get_id());
  // Erases one entry only: a thread that entered twice is still inside after its first exit.
  if (it != running_.end()) running_.erase(it);
  idle_.notifyAll();
}

bool CallbackGate::onlySelfRunning() const {
  const auto self = std::this_thread::get_id();
  return std::all_of(running_.begin(), running_.end(), [&](std::thread::id id) { return id == self; });
}

void CallbackGate::close() {
  MutexLock lock(mutex_);
  // Set before waiting, so no new entry can join and running_ only shrinks.
  closed_ = true;
  while (!onlySelfRunning()) idle_.wait(mutex_);
}

bool CallbackGate::isOpen() const {
  MutexLock lock(mutex_);
  return !closed_;
}

}  // namespace platform
