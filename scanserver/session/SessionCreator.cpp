/*
 * Hands back each new session at once and leaves the serviceUp call to a delayed queue that holds
 * weak references alone, so a waiting call keeps neither side alive.
 */
#include "scanserver/session/SessionCreator.h"

#include <chrono>

#include "platform/settings/InstallSettings.h"
#include "scanserver/session/QMEScanSession.h"

std::chrono::milliseconds SessionCreator::upDelayFromSettings() {
  const double seconds = platform::installSettingSeconds("onaccess", "SessionUpDelay",
                                                         std::chrono::duration<double>(kUpDelay).count());
  // A setting of 0.25 seconds becomes 250 ms; the cast drops fractions of a millisecond.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
}

std::shared_ptr<QMEScanSessionProtocol> SessionCreator::createScanSession(
    std::weak_ptr<QMEXPCServiceProxyDelegate> requester) {
  auto session = std::make_shared<QMEScanSession>(mainLoop_, QMEScanSession::Threads::Callers);
  std::weak_ptr<QMEScanSession> weak = session;
  upQueue_.asyncAfter(upDelay_, [requester = std::move(requester), weak] {
    auto delegate = requester.lock();
    auto up = weak.lock();
    // Both sides have to be alive when the delay ends, else the call is dropped.
    if (delegate && up) delegate->serviceUp(up);
  });
  return session;
}
