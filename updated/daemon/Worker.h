#pragma once

#include <atomic>
#include <memory>
#include <optional>

#include "platform/core/Mutex.h"
#include "platform/network/NetworkState.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/SerialQueue.h"
#include "updated/daemon/UpdateCycle.h"

namespace refresh {

// The main-thread side of the hand-over: applies one status (none: the job
// did not run) and answers whether the worker must stop.
class StatusSink {
 public:
  virtual ~StatusSink() = default;
  virtual bool applyStatus(const frprotocol::FRStatusRecord* status) = 0;
};

// The worker thread: jobs run one at a time in the order they came, none is
// ever dropped; each status goes to the main loop and the worker waits for
// the answer. `post`, `stop`, `close` and `destroy` from the main thread.
class Worker : private WorkerContext {
 public:
  Worker(platform::RunLoop& main, StatusSink& sink, const platform::NetworkState& network, UpdateCycle& cycle);
  ~Worker() override;

  void init();
  // False when the job could not be queued.
  bool post(UpdateJob job);
  // Asks the worker to stop after its current job; waits end early.
  void stop();
  // From now on every hand-over is answered "stop" without reaching the main
  // loop (the status channel is gone).
  void close();
  // stop, then wait for the worker's end.
  void destroy();

 private:
  bool update(const frprotocol::FRStatusRecord* status) override;
  bool stopRequested() const override { return stopping_.load(); }
  void run(const UpdateJob& job);

  struct Reply {
    std::optional<bool> abort;
  };
  // Shared with the hand-overs posted to the main loop, which may run after
  // the worker is gone: once closed they touch nothing else.
  struct Channel {
    platform::Mutex mutex;
    platform::CondVar answered;
    bool closed QX_GUARDED_BY(mutex) = false;
    std::shared_ptr<Reply> pending QX_GUARDED_BY(mutex);
  };

  platform::RunLoopRef main_;
  StatusSink& sink_;
  const platform::NetworkState& network_;
  UpdateCycle& cycle_;
  std::unique_ptr<platform::SerialQueue> queue_;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<Channel> channel_ = std::make_shared<Channel>();
};

}  // namespace refresh
