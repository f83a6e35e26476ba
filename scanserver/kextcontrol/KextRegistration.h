#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "platform/runloop/RunLoop.h"
#include "scanserver/kextcontrol/QMEKextControl.h"

// Registers with the kernel extension without blocking a run loop: `connect`
// of the control runs on a thread of its own, which may wait as long as the
// kernel extension is away, and its answer comes back on `loop`. Stopping
// (`cancel`, or the end of the object) ends a waiting `connect` and drops an
// answer not yet delivered; the control is not used afterwards.
//
// Threads: create, cancel and destroy on the loop's thread; the control must
// outlive the object.
class KextRegistration {
 public:
  KextRegistration(QMEKextControl& control, platform::RunLoop& loop, std::function<void(bool)> done);
  ~KextRegistration();
  KextRegistration(const KextRegistration&) = delete;
  KextRegistration& operator=(const KextRegistration&) = delete;

  // Ends the registration (waits for its thread); the answer is not delivered.
  void cancel();

 private:
  struct Shared;
  QMEKextControl& control_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};
