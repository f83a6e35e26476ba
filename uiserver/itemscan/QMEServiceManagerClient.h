#pragma once

#include <string>

#include "foundation/distobj/QuarixDistantObject.h"

// The service manager's user-interface server as the tray reaches it: one
// request, the launch of the scan agent for a stored scan. Retries after an
// exception as every such client does, without raising the process's
// time-outs (a later read on the main thread would then wait minutes).
namespace uiserver {

class QMEServiceManagerClient : public QuarixDistantObject {
 public:
  QMEServiceManagerClient();
  ~QMEServiceManagerClient() override;

  // One-way; false when the request left an exception (no server, a dead connection).
  bool launchScanWithIdentifier(const std::string& identifier);
};

}  // namespace uiserver
