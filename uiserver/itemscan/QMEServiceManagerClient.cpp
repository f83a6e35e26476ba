/*
 * Sends the launch request over the distant-object base class and turns the exception that class
 * records into a plain success flag.
 */
#include "uiserver/itemscan/QMEServiceManagerClient.h"

#include "foundation/xpc/QMEServiceManagerXPCInterfaceProtocol.h"
#include "services/servicemanager/UserInterfaceServer.h"

namespace uiserver {

namespace {
const std::string& uiProtocolName() {
  return servicemanager::serviceManagerUserInterfaceProtocol().name;
}
}  // namespace

QMEServiceManagerClient::QMEServiceManagerClient()
    : QuarixDistantObject(servicemanager::kUserInterfaceServerName, uiProtocolName(),
                          std::string(foundation::kServiceManagerDidStartNotification), true,
                          gReplyTimeoutInterval.load()) {}

QMEServiceManagerClient::~QMEServiceManagerClient() { stopObserving(); }

bool QMEServiceManagerClient::launchScanWithIdentifier(const std::string& identifier) {
  // Cleared first, because the result below is read from this same slot: an exception left by an
  // earlier request would make a good launch return false.
  setRecentException(std::nullopt);
  forwardInvocation(servicemanager::kLaunchScanSelector, {platform::Value(identifier)});
  return !recentException();
}

}  // namespace uiserver
