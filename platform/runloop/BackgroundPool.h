#pragma once

#include <functional>
#include <memory>

#include "platform/runloop/Clock.h"
#include "platform/runloop/Executor.h"

namespace platform {

// Priorities of the platform's global queues. All of them share one pool of
// worker threads here; the priority is kept for callers that log it.
enum class QueuePriority { High, Default, Low, Background };

// The process-wide concurrent pool behind the global queues: work runs on any
// of a few worker threads, in no particular order.
class BackgroundPool : public Executor {
 public:
  static BackgroundPool& shared();
  void execute(std::function<void()> work) override;
  void executeAfter(Clock::duration delay, std::function<void()> work);

 private:
  BackgroundPool();
  ~BackgroundPool() override;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The global queue of a priority (every priority maps to the shared pool).
Executor& globalQueue(QueuePriority priority = QueuePriority::Default);

}  // namespace platform
