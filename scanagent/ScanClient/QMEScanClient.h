#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/core/Mutex.h"
#include "platform/value/Value.h"
#include "scanserver/cleanclient/QMEScanClient.h"

namespace scanagent {

// The scan agent's synchronous scanner for the clean client's rescans: a
// client of the scan daemon's scanner service
// ("com.quarix.xpc.name.scannerservice") that applies its configuration to
// every new session and waits for each scan's answer.
//
// Calls are numbered: a reply, a call error or the loss of the session ends
// only the call it belongs to, so nothing left over from a call given up
// can answer a later one. A call in flight when the session is lost answers
// nothing at once; the next waits for the new session, configured again.
//
// Any thread; one `scan` at a time per client (later callers wait).
class QMEScanClient : public cleanclient::QMEScanClient {
 public:
  // `init`: starts connecting through its own helper (tests pass one with
  // short delays).
  explicit QMEScanClient(std::shared_ptr<foundation::QMEXPCClientHelper> helper =
                             foundation::QMEXPCClientHelper::create());
  ~QMEScanClient() override;
  QMEScanClient(const QMEScanClient&) = delete;
  QMEScanClient& operator=(const QMEScanClient&) = delete;

  // `configure:`: kept, and sent to the current session if there is one.
  void configure(const platform::Dictionary& configuration) override;
  // `scan:`: the scan result record; {"error": text} when the call failed;
  // nothing when the file cannot be opened or is no regular file, or when
  // the session was lost before the answer. Waits without a limit for a
  // session and for its answer. A reply without a record answers the
  // scanner's internal error, never clean.
  std::optional<platform::Dictionary> scan(const std::string& path) override QX_EXCLUDES(serial_);

  // Makes the clean clients of this process rescan with clients of this kind.
  static void registerWithCleanClients();

 private:
  struct State;

  std::shared_ptr<foundation::QMEXPCClientHelper> xpcHelper_;
  // Shared with the status, reply and error handlers, which may outlive the client.
  std::shared_ptr<State> state_;
  platform::Mutex serial_;
};

}  // namespace scanagent
