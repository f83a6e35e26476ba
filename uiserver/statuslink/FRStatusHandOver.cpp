#include "uiserver/statuslink/FRStatusHandOver.h"

namespace uiserver {

FRStatusHandOver::FRStatusHandOver(platform::RunLoopRef mainLoop, Consumer consumer)
    : mainLoop_(std::move(mainLoop)), consumer_(std::move(consumer)), self_(std::make_shared<FRStatusHandOver*>(this)) {}

void FRStatusHandOver::send(const frprotocol::FRStatusRecord& body) {
  {
    platform::MutexLock lock(frStatusLock_);
    frStsMsg_ = body;
  }
  platform::MutexLock lock(uiLock_);
  while (uiCondition_ != 1 && !opened_) uiReady_.wait(uiLock_);
  if (opened_) return;
  std::weak_ptr<FRStatusHandOver*> weak = self_;
  if (!mainLoop_.post([weak] {
        if (auto self = weak.lock()) (*self)->handlePortMessage();
      })) {
    return;  // no main loop any more: nobody to show the body to
  }
  uiCondition_ = 0;
}

void FRStatusHandOver::open() {
  platform::MutexLock lock(uiLock_);
  opened_ = true;
  uiReady_.notifyAll();
}

frprotocol::FRStatusRecord FRStatusHandOver::latest() {
  platform::MutexLock lock(frStatusLock_);
  return frStsMsg_;
}

void FRStatusHandOver::handlePortMessage() {
  frprotocol::FRStatusRecord body;
  {
    platform::MutexLock lock(frStatusLock_);
    body = frStsMsg_;
  }
  // The status thread waits at the gate meanwhile; it may replace the slot,
  // and the next wake-up shows the newer body.
  consumer_(body);
  platform::MutexLock lock(uiLock_);
  uiCondition_ = 1;
  uiReady_.notifyAll();
}

}  // namespace uiserver
