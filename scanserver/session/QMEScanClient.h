#pragma once

// The scan daemon's synchronous scanner for its own use (the clean client's
// rescans): a path in, the scan result record out, through a private scan
// session. One scan at a time per client; the caller waits for the answer.
// It is the scan client the daemon registers with the clean client library.

#include <memory>
#include <optional>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"
#include "scanserver/cleanclient/QMEScanClient.h"

class QMEScanSession;

class QMEScanClient : public cleanclient::QMEScanClient {
 public:
  // `init`.
  explicit QMEScanClient(platform::RunLoop& timers = platform::RunLoop::main());
  ~QMEScanClient() override;
  QMEScanClient(const QMEScanClient&) = delete;
  QMEScanClient& operator=(const QMEScanClient&) = delete;

  // Takes effect before the session's next job.
  void configure(const platform::Dictionary& configuration) override;
  // The record (empty when clean), or nothing when the file cannot be opened
  // or examined.
  std::optional<platform::Dictionary> scan(const std::string& path) override QX_EXCLUDES(scanMutex_);

  // Makes the clean clients of this process rescan with clients of this kind,
  // their timers on `timers` (the daemon's start-up registers the main loop's).
  static void registerWithCleanClients(platform::RunLoop& timers = platform::RunLoop::main());

 private:
  std::shared_ptr<QMEScanSession> scanSession_;
  platform::Mutex scanMutex_;
};
