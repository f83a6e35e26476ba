#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/value/Value.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"

// A scan session's `scanHandle:withLength:forPath:withReply:` as a blocking
// call: the scan result record of the file. One call at a time per proxy,
// from any thread; it waits for the session's reply without a limit.
class QMEScanProxy {
 public:
  // `initWithScanSession:`.
  explicit QMEScanProxy(std::shared_ptr<QMEScanSessionProtocol> session) : session_(std::move(session)) {}

  // `scanHandle:withLength:forPath:`; the descriptor stays the caller's.
  platform::Dictionary scanHandle(int fileHandle, std::uint64_t length, const std::string& path)
      QX_EXCLUDES(serial_);

 private:
  std::shared_ptr<QMEScanSessionProtocol> session_;
  platform::Mutex serial_;
};
