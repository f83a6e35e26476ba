#include "configd/policyd/QMEConfigDServerStatusNotificationDispatch.h"

#include "platform/notify/DistributedNotificationCenter.h"

QMEConfigDServerStatusNotificationDispatch::QMEConfigDServerStatusNotificationDispatch(
    platform::RunLoop& loop) {
  platform::ipc::SelectorTable table;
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
