#pragma once

#include <memory>

#include "foundation/distobj/RemoteProtocol.h"
#include "platform/ipc/Server.h"
#include "platform/runloop/SerialQueue.h"
#include "services/servicemanager/ScanLauncher.h"

namespace servicemanager {

inline constexpr const char* kUserInterfaceServerName = "com.quarix.servicemanager.userinterface.server";
inline constexpr const char* kUserInterfaceProtocolName = "QMEServiceManagerUserInterfaceProtocol";
inline constexpr const char* kLaunchScanSelector = "launchScanWithIdentifier:";

// The protocol as its clients know it (registered once for distant objects).
const RemoteProtocol& serviceManagerUserInterfaceProtocol();

// The service manager's user-interface server (distributed objects, peer
// authentication): `launchScanWithIdentifier:` (one-way) starts the scan
// agent for the stored scan, for root and the maker's signed processes.
// Served from a queue of its own; create and destroy on one thread.
class UserInterfaceServer {
 public:
  explicit UserInterfaceServer(std::shared_ptr<ScanLauncher> launcher);
  ~UserInterfaceServer();
  // False when the name is taken.
  bool serve();

 private:
  std::shared_ptr<ScanLauncher> launcher_;
  platform::SerialQueue queue_{"com.quarix.servicemanager.userinterface"};
  std::unique_ptr<platform::ipc::Server> server_;  // on the queue only
};

}  // namespace servicemanager
