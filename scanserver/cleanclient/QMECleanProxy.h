#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/core/Mutex.h"
#include "platform/value/Value.h"
#include "platform/xpc/Message.h"
#include "scanserver/cleanclient/QMECleanDSessionProtocol.h"

// The outside clean daemon as blocking calls: connects when it is made,
// follows the connection's state and answers each request with the daemon's
// dictionary, unchanged, or an error dictionary of its own ({"error": text}).
//
// Requests are numbered: a reply, a call error or a disconnect ends only the
// request it belongs to, so a late answer to a request that already timed out
// (or the call error that follows a disconnect) is dropped instead of
// becoming the answer to the next one.
//
// Requests may come from any thread; one runs at a time per proxy.
class QMECleanProxy {
 public:
  // Error texts of the proxy's own answers.
  static constexpr const char* kUnableToConnect = "Unable to connect to CleanD";
  static constexpr const char* kServiceDisconnected = "CleanD service disconnected";
  static constexpr const char* kRequestFailed = "CleanD request failed";
  static constexpr const char* kTimeout = "Timeout waiting for clean action";

  // `init` (time-out 0: wait without limit) and `initWithTimeout:` (seconds,
  // for the connection and the answer together). The proxy connects through
  // its own client helper (tests pass one with short retry delays).
  explicit QMECleanProxy(double timeout = 0, std::shared_ptr<foundation::QMEXPCClientHelper> helper =
                                                 foundation::QMEXPCClientHelper::create());
  ~QMECleanProxy();
  // Install setting "cleanclient"/"CleanDaemonTimeout" (seconds, default 120).
  static double configuredTimeout();
  QMECleanProxy(const QMECleanProxy&) = delete;
  QMECleanProxy& operator=(const QMECleanProxy&) = delete;

  // `clean:` with the task's whole threat record.
  platform::Dictionary clean(const platform::Dictionary& record) QX_EXCLUDES(requestMutex_);
  // `move:to:` with the file's path and the destination folder; with an
  // owner, the daemon moves with that user's file-system rights.
  platform::Dictionary move(const std::string& path, const std::string& folder,
                            const std::optional<CleanDOwner>& owner = std::nullopt) QX_EXCLUDES(requestMutex_);
  // `deleteFile:` (with an owner as for `move`).
  platform::Dictionary deleteFile(const std::string& path, const std::optional<CleanDOwner>& owner = std::nullopt)
      QX_EXCLUDES(requestMutex_);

  double timeout() const { return timeout_; }
  // Whether the helper reports the daemon's connection as up.
  bool connected() const;

 private:
  struct State;

  platform::Dictionary request(const char* selector, platform::xpc::Message message)
      QX_EXCLUDES(requestMutex_);

  const double timeout_;
  std::shared_ptr<foundation::QMEXPCClientHelper> clientHelper_;
  // Shared with the status, reply and error handlers, which may outlive the proxy.
  std::shared_ptr<State> state_;
  platform::Mutex requestMutex_;  // one request at a time
};
