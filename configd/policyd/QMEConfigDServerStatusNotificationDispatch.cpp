#include "configd/policyd/QMEConfigDServerStatusNotificationDispatch.h"

#include "platform/notify/DistributedNotificationCenter.h"

const RemoteProtocol& serverStatusProtocol() {
  static const RemoteProtocol& registered =
      registerRemoteProtocol(RemoteProtocol{kConfigDStatusProtocolName, {{"isServerUp", false}}});
  return registered;
}

QMEConfigDServerStatusNotificationDispatch::QMEConfigDServerStatusNotificationDispatch(
    platform::RunLoop& loop) {
  platform::ipc::SelectorTable table;
  // Only the protocol's one message is served.
  table.add("isServerUp", [this](const auto&, const auto&) { return platform::Value(isServerUp()); });
  platform::ipc::ServerOptions options;
  options.authentication = _authenticator.authentication();
  _connection = std::make_unique<platform::ipc::Server>(loop, std::move(table), std::move(options));
  _connection->registerName(kConfigDStatusServiceName);
}

void QMEConfigDServerStatusNotificationDispatch::postDidStartNotification() {
  platform::DistributedNotificationCenter::shared().post(kConfigDDidStartNotification);
}

void QMEConfigDServerStatusNotificationDispatch::postWillShutdownNotification() {
  platform::DistributedNotificationCenter::shared().post(kConfigDWillShutdownNotification);
}
