#pragma once

#include <functional>

namespace platform {

// Something that runs work later on its own thread(s): a run loop, a serial
// queue or the background pool. Notification observers and group
// notifications are delivered through it.
class Executor {
 public:
  virtual ~Executor() = default;
  virtual void execute(std::function<void()> work) = 0;
};

}  // namespace platform
