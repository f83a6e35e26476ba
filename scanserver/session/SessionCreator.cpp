#include "scanserver/session/SessionCreator.h"

#include <chrono>

#include "scanserver/session/QMEScanSession.h"

std::shared_ptr<QMEScanSessionProtocol> SessionCreator::createScanSession(
    std::weak_ptr<QMEXPCServiceProxyDelegate> requester) {
  auto session = std::make_shared<QMEScanSession>(mainLoop_, QMEScanSession::Threads::Callers);
  std::weak_ptr<QMEScanSession> weak = session;
  upQueue_.asyncAfter(std::chrono::milliseconds(100), [requester = std::move(requester), weak] {
    auto delegate = requester.lock();
    auto up = weak.lock();
    if (delegate && up) delegate->serviceUp(up);
  });
  return session;
}
