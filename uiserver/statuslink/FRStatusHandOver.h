#pragma once

#include <functional>

#include "platform/core/Mutex.h"
#include "platform/runloop/RunLoop.h"
#include "updated/protocol/FRSocketMessage.h"

// The hand-over of status bodies from the status thread to the main thread:
// the newest body in one slot, and a gate that lets at most one wake-up be
// in flight. A body replaced before the main thread reads it is never
// shown; the same body may be shown twice.
//
// `send` and `open` may be called from any thread; the consumer runs on the
// main run loop only.
namespace uiserver {

class FRStatusHandOver {
 public:
  using Consumer = std::function<void(const frprotocol::FRStatusRecord&)>;
  FRStatusHandOver(platform::RunLoopRef mainLoop, Consumer consumer);

  // Stores the body, waits until the previous wake-up was processed (or the
  // gate was opened for good), then posts one.
  void send(const frprotocol::FRStatusRecord& body);
  // Opens the gate for good, so that a status thread being stopped never
  // waits for a main thread that no longer runs.
  void open();
  // The body in the slot now (the newest handed over).
  frprotocol::FRStatusRecord latest();

 private:
  // On the main thread, on the wake-up.
  void handlePortMessage();

  platform::RunLoopRef mainLoop_;
  Consumer consumer_;
  platform::Mutex frStatusLock_;
  frprotocol::FRStatusRecord frStsMsg_ QX_GUARDED_BY(frStatusLock_){};
  // The condition of the gate: 1 the main thread is ready, 0 a wake-up in flight.
  platform::Mutex uiLock_;
  platform::CondVar uiReady_;
  int uiCondition_ QX_GUARDED_BY(uiLock_) = 1;
  bool opened_ QX_GUARDED_BY(uiLock_) = false;
  // Keeps a posted wake-up from outliving this object.
  std::shared_ptr<FRStatusHandOver*> self_;
};

}  // namespace uiserver
