#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

// Guards a callback that may run on one thread while another thread cancels
// it. After `close()` returns, no call starts any more, and none is still
// running on another thread (a call on the closing thread itself, the callback
// cancelling itself, is not waited for). Cancelling therefore makes it safe to
// destroy what the callback uses.
class CallbackGate {
 public:
  // Marks a call as running; false when the gate is closed (do not call).
  bool enter();
  void exit();
  void close();
  bool isOpen() const;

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
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool closed_ = false;
  std::vector<std::thread::id> running_;
};

}  // namespace platform
