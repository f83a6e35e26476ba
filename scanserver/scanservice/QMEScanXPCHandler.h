#pragma once

// Starts and stops the scanner XPC service "com.quarix.xpc.name.scannerservice":
// every connection the service helper admits gets a scan session of its
// own as its exported object, for as long as the connection lives.

#include <memory>

#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "platform/runloop/RunLoop.h"

class QMEScanXPCHandler {
 public:
  // Sessions run their timers on `timers` (the daemon's main loop).
  explicit QMEScanXPCHandler(std::shared_ptr<foundation::QMEXPCServiceHelper> helper =
                                 foundation::QMEXPCServiceHelper::sharedHelper(),
                             platform::RunLoop& timers = platform::RunLoop::main())
      : helper_(std::move(helper)), timers_(timers) {}

  void startService();
  void stopService();

 private:
  std::shared_ptr<foundation::QMEXPCServiceHelper> helper_;
  platform::RunLoop& timers_;
};
