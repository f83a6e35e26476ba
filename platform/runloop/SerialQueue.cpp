/*
 * Gives one worker thread a RunLoop and turns each kind of queueing into a post to it; the
 * constructor returns only once the worker is named and about to run the loop.
 */
#include "platform/runloop/SerialQueue.h"

#include <future>

#include "platform/system/ThreadName.h"

namespace platform {

SerialQueue::SerialQueue(std::string label, std::shared_ptr<Clock> clock)
    : label_(std::move(label)), loop_(std::make_unique<RunLoop>(std::move(clock))) {
  std::promise<void> started;
  auto ready = started.get_future();
  worker_ = std::thread([this, &started] {
    nameCurrentThread(label_);
    started.set_value();
    loop_->run();
  });
  ready.wait();
}

SerialQueue::~SerialQueue() {
  // Queued behind everything already posted, so that work runs first.
  loop_->post([this] { loop_->stop(); });
  worker_.join();
}

void SerialQueue::async(std::function<void()> work) { loop_->post(std::move(work)); }

void SerialQueue::asyncAfter(Clock::duration delay, std::function<void()> work) {
  loop_->postAfter(delay, std::move(work));
}

void SerialQueue::sync(const std::function<void()>& work) {
  if (isCurrent()) {
    work();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  // Capturing by reference is sound because the caller stays blocked in get until the promise is
  // set. An exception is carried through the promise and thrown again there, so it does not end
  // the worker.
  loop_->post([&] {
    try {
      work();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

bool SerialQueue::isCurrent() const { return std::this_thread::get_id() == worker_.get_id(); }

}  // namespace platform
