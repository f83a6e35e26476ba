#pragma once

// What the scan agent's tests share. Test support only.

#include <memory>
#include <vector>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "testing/testkit/ReceivedNotifications.h"

namespace scanagenttest {

// A client helper that looks services up again after 1 s instead of 10.
inline std::shared_ptr<foundation::QMEXPCClientHelper> quickHelper() {
  auto helper = foundation::QMEXPCClientHelper::create();
  helper->setRetryDelay(1);
  return helper;
}

using Received = testkit::ReceivedNotifications;

}  // namespace scanagenttest
