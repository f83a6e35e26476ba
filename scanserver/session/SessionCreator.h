#pragma once

// Makes scan sessions for those that ask (the on-access channels): the
// session comes back at once, and 100 ms later (install setting
// "onaccess"/"SessionUpDelay", seconds) the requester is told, on a queue of
// the creator's own, that it is up. Not on the main loop: the main
// loop may be waiting on a peer (the configuration daemon) whose own opens
// wait for the channels' sessions. A channel waits for each answer on its
// own thread, so its session scans there (no thread of the session's).

#include <chrono>
#include <memory>

#include "platform/runloop/RunLoop.h"
#include "platform/runloop/SerialQueue.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"

class QMEScanSessionCreator {
 public:
  virtual ~QMEScanSessionCreator() = default;
  // The requester is not owned; it is told only while it lives.
  virtual std::shared_ptr<QMEScanSessionProtocol> createScanSession(
      std::weak_ptr<QMEXPCServiceProxyDelegate> requester) = 0;
};

class SessionCreator final : public QMEScanSessionCreator {
 public:
  explicit SessionCreator(platform::RunLoop& mainLoop = platform::RunLoop::main(),
                          std::chrono::milliseconds upDelay = upDelayFromSettings())
      : mainLoop_(mainLoop), upDelay_(upDelay) {}
  std::shared_ptr<QMEScanSessionProtocol> createScanSession(
      std::weak_ptr<QMEXPCServiceProxyDelegate> requester) override;

  static constexpr std::chrono::milliseconds kUpDelay{100};
  static std::chrono::milliseconds upDelayFromSettings();

 private:
  platform::RunLoop& mainLoop_;  // the sessions' timers
  const std::chrono::milliseconds upDelay_;
  platform::SerialQueue upQueue_{"scan session up"};
};
