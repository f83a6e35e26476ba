#pragma once

#include <memory>
#include <thread>

#include "platform/runloop/SerialQueue.h"

namespace foundation {

// Lets a helper's queue go from whatever thread drops the helper last: a
// queue cannot join its own worker, so one released on itself ends on a
// thread of its own.
inline void releaseQueue(std::unique_ptr<platform::SerialQueue>& queue) {
  if (queue && queue->isCurrent()) std::thread([q = std::move(queue)] {}).detach();
  queue.reset();
}

}  // namespace foundation
