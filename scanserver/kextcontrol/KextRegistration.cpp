/*
 * Runs the blocking connect on a thread of its own and posts the answer to the loop, where a flag
 * shared with the posted task decides whether the callback still runs.
 */
#include "scanserver/kextcontrol/KextRegistration.h"

#include <atomic>

struct KextRegistration::Shared {
  std::atomic<bool> cancelled{false};
  std::function<void(bool)> done;
};

KextRegistration::KextRegistration(QMEKextControl& control, platform::RunLoop& loop,
                                   std::function<void(bool)> done)
    : control_(control), shared_(std::make_shared<Shared>()) {
  shared_->done = std::move(done);
  thread_ = std::thread([&control, shared = shared_, ref = loop.ref()] {
    const bool registered = control.connect();
    ref.post([shared, registered] {
      if (!shared->cancelled && shared->done) shared->done(registered);
    });
  });
}

KextRegistration::~KextRegistration() { cancel(); }

void KextRegistration::cancel() {
  // Set before the join, so an answer already posted is dropped when the loop reaches it.
  shared_->cancelled = true;
  control_.cancelConnect();
  if (thread_.joinable()) thread_.join();
}
