/*
 * Serves two read-only queries from a selector table through an IPC server on the caller's run
 * loop, while the two notifications bypass that server and go out through the shared distributed
 * notification center.
 */
#include "configd/policyd/QMEConfigDServerStatusNotificationDispatch.h"

#include "platform/notify/DistributedNotificationCenter.h"

const RemoteProtocol& serverStatusProtocol() {
  // The function-local static registers the protocol once, on the first call; later calls return
  // the same reference.
  static const RemoteProtocol& registered =
      registerRemoteProtocol(RemoteProtocol{
      kConfigDStatusProtocolName, {{"isServerUp", false}, {"unwrittenPreferenceFiles", false}}});
  return registered;
}

QMEConfigDServerStatusNotificationDispatch::QMEConfigDServerStatusNotificationDispatch(
    platform::RunLoop& loop, std::function<platform::Array()> unwritten) {
  platform::ipc::SelectorTable table;
  // Only the protocol's messages are served.
  table.add("isServerUp", [this](const auto&, const auto&) { return platform::Value(isServerUp()); });
  // Runs the callback per request, so the answer is current; an empty callback gives an empty
  // array instead of throwing.
  table.add("unwrittenPreferenceFiles", [unwritten = std::move(unwritten)](const auto&, const auto&) {
    return platform::Value(unwritten ? unwritten() : platform::Array{});
  });
  platform::ipc::ServerOptions options;
  options.authentication = _authenticator.authentication();
  // The table holds a handler capturing `this`, so the server must not outlive this object.
  _connection = std::make_unique<platform::ipc::Server>(loop, std::move(table), std::move(options));
  _connection->registerName(kConfigDStatusServiceName);
}

void QMEConfigDServerStatusNotificationDispatch::postDidStartNotification() {
  platform::DistributedNotificationCenter::shared().post(kConfigDDidStartNotification);
}

void QMEConfigDServerStatusNotificationDispatch::postWillShutdownNotification() {
  platform::DistributedNotificationCenter::shared().post(kConfigDWillShutdownNotification);
}
