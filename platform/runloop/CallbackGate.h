#pragma once

#include <thread>
#include <vector>

#include "platform/core/Mutex.h"

namespace platform {

// Guards a callback that may run on one thread while another thread cancels
// it. After `close()` returns, no call starts any more, and none is still
// running on another thread (a call on the closing thread itself, the callback
// cancelling itself, is not waited for). Cancelling therefore makes it safe to
// destroy what the callback uses. Any thread may call every member.
class CallbackGate {
 public:
  // Marks a call as running; false when the gate is closed (do not call).
  bool enter() QX_EXCLUDES(mutex_);
  void exit() QX_EXCLUDES(mutex_);
  void close() QX_EXCLUDES(mutex_);
  bool isOpen() const QX_EXCLUDES(mutex_);

  // Runs `f` inside the gate; false when the gate was closed.
  template <typename F>
  bool run(F&& f) {
    if (!enter()) return false;
    struct Exit {
      CallbackGate* g;
      ~Exit() { g->exit(); }
    } exitOnReturn{this};
    f();
    return true;
  }

 private:
  // True when only the calling thread (or none) is inside.
  bool onlySelfRunning() const QX_REQUIRES(mutex_);

  mutable Mutex mutex_;
  CondVar idle_;
  bool closed_ QX_GUARDED_BY(mutex_) = false;
  std::vector<std::thread::id> running_ QX_GUARDED_BY(mutex_);
};

}  // namespace platform
