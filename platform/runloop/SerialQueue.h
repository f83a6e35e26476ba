#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/runloop/Clock.h"
#include "platform/runloop/Executor.h"
#include "platform/runloop/RunLoop.h"

namespace platform {

// A named queue with one worker thread: work runs one item at a time, in the
// order it was queued. The worker runs a RunLoop, so work on the queue can use
// timers and watches too. Destroying the queue runs what is already queued
// (delayed work not yet due is dropped) and joins the worker.
class SerialQueue : public Executor {
 public:
  explicit SerialQueue(std::string label, std::shared_ptr<Clock> clock = systemClock());
  ~SerialQueue() override;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const { return label_; }
  void async(std::function<void()> work);
  void execute(std::function<void()> work) override { async(std::move(work)); }
  void asyncAfter(Clock::duration delay, std::function<void()> work);
  // Runs `work` on the queue and waits for it. Called on the queue itself it
  // runs at once (it would otherwise wait for itself forever).
  void sync(const std::function<void()>& work);
  // True on the queue's worker thread.
  bool isCurrent() const;
  RunLoop& loop() { return *loop_; }

 private:
  std::string label_;
  std::unique_ptr<RunLoop> loop_;
  std::thread worker_;
};

}  // namespace platform
