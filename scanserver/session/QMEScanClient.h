#pragma once

// The scan daemon's synchronous scanner for its own use (the clean client's
// rescans): a path in, the scan result record out, through a private scan
// session. One scan at a time per client; the caller waits for the answer.

#include <memory>
#include <optional>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"

class QMEScanSession;

class QMEScanClient {
 public:
  // `init`.
  explicit QMEScanClient(platform::RunLoop& timers = platform::RunLoop::main());
  ~QMEScanClient();
  QMEScanClient(const QMEScanClient&) = delete;
  QMEScanClient& operator=(const QMEScanClient&) = delete;

  // Takes effect before the session's next job.
  void configure(platform::Dictionary configuration);
  // The record (empty when clean), or nothing when the file cannot be opened
  // or examined.
  std::optional<platform::Dictionary> scan(const std::string& path) QX_EXCLUDES(scanMutex_);

 private:
  std::shared_ptr<QMEScanSession> scanSession_;
  platform::Mutex scanMutex_;
};
