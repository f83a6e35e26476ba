#pragma once

// The scan sessions as an interception channel uses them: its own session,
// which the session creator makes and announces when it is up.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/value/Value.h"

class QMEScanSessionProtocol {
 public:
  // The scan result record; nothing for a nil reply.
  using ScanReply = std::function<void(std::optional<platform::Value>)>;

  virtual ~QMEScanSessionProtocol() = default;
  virtual void configure(const platform::Value& configuration) = 0;
  // Scans the file open as `fd` (the session keeps a duplicate), `length`
  // bytes, named `path`; the reply comes once, on any thread.
  virtual void scanHandle(int fd, std::uint64_t length, const std::string& path, ScanReply reply) = 0;
  virtual void abortCurrentScan() = 0;
};

// Told when a session comes up and when it goes.
class QMEXPCServiceProxyDelegate {
 public:
  virtual ~QMEXPCServiceProxyDelegate() = default;
  virtual void serviceUp(const std::shared_ptr<QMEScanSessionProtocol>& session) = 0;
  virtual void serviceDown(const std::shared_ptr<QMEScanSessionProtocol>& session) = 0;
};

class QMEScanSessionCreator {
 public:
  virtual ~QMEScanSessionCreator() = default;
  // A new session for the requester, which is told `serviceUp` once it is up.
  virtual std::shared_ptr<QMEScanSessionProtocol> createScanSession(
      std::weak_ptr<QMEXPCServiceProxyDelegate> requester) = 0;
};
