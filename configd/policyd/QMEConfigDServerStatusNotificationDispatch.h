#pragma once

#include <functional>
#include <memory>

#include "foundation/distobj/QAVConnectionAuthenticator.h"
#include "foundation/distobj/RemoteProtocol.h"
#include "platform/ipc/Server.h"
#include "platform/runloop/RunLoop.h"

inline constexpr const char* kConfigDStatusServiceName = "com.quarix.service.configd.status";
inline constexpr const char* kConfigDDidStartNotification = "com.quarix.notification.configd.didstart";
inline constexpr const char* kConfigDWillShutdownNotification =
    "com.quarix.notification.configd.willshutdown";

// What the status service answers (`isServerUp`; `unwrittenPreferenceFiles`,
// the identifiers of the domains whose file the last rewrite failed to
// write), as its clients know it (registered on first use).
inline constexpr const char* kConfigDStatusProtocolName =
    "QMEServiceManagerConfigurationServerStatusProtocol";
const RemoteProtocol& serverStatusProtocol();

// The status service that tells the service manager the daemon runs
// (`isServerUp`, always YES), and the daemon's two notifications. Lives on
// the thread that runs its loop.
class QMEConfigDServerStatusNotificationDispatch {
 public:
  // Creates and registers the service (a failed registration leaves it
  // unreachable). `unwritten` lists the domains whose file is behind.
  QMEConfigDServerStatusNotificationDispatch(platform::RunLoop& loop,
                                             std::function<platform::Array()> unwritten = {});
  bool isServerUp() const { return true; }
  void postDidStartNotification();
  void postWillShutdownNotification();

 private:
  QAVConnectionAuthenticator _authenticator;
  std::unique_ptr<platform::ipc::Server> _connection;
};
