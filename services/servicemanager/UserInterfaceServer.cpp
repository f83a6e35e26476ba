/*
 * Takes requests to launch a stored scan from a named IPC server and passes them to the launcher.
 * serve() builds the selector table and the server on the serial queue; a request's pid and uid
 * are checked before its identifier is read. The destructor takes the server down on the same
 * queue, so server_ needs no lock.
 */
#include "services/servicemanager/UserInterfaceServer.h"

#include "foundation/diaglog/Diagnostics.h"
#include "foundation/distobj/QAVConnectionAuthenticator.h"
#include "services/common/TrustedCaller.h"

namespace servicemanager {

const RemoteProtocol& serviceManagerUserInterfaceProtocol() {
  static const RemoteProtocol& protocol =
      registerRemoteProtocol({kUserInterfaceProtocolName, {{kLaunchScanSelector, true}}});
  return protocol;
}

UserInterfaceServer::UserInterfaceServer(std::shared_ptr<ScanLauncher> launcher) : launcher_(std::move(launcher)) {}

UserInterfaceServer::~UserInterfaceServer() {
  // Waits for the queue, so the server is gone before the other members are destroyed. server_ is
  // null when serve() failed or was not called.
  queue_.sync([&] {
    if (server_) server_->invalidate();
    server_.reset();
  });
}

bool UserInterfaceServer::serve() {
  bool serving = false;
  queue_.sync([&] {
    platform::ipc::SelectorTable table;
    // The handler holds its own share of the launcher and does not capture `this`.
    table.add(kLaunchScanSelector, [launcher = launcher_](const auto& arguments, const auto& context) {
      if (!services::isTrustedCaller(context.peer.pid, context.peer.uid)) {
        quarix_diagnostics("scan", "Refused a scan launch from pid %d (uid %u)", context.peer.pid, context.peer.uid);
        return platform::Value();
      }
      const platform::Value identifier = arguments.empty() ? platform::Value() : arguments[0];
      // A missing or non-string identifier is dropped without a message; the reply is the same
      // empty value either way.
      if (identifier.isString()) launcher->launch(*identifier.asString());
      return platform::Value();
    });
    platform::ipc::ServerOptions options;
    options.authentication = QAVConnectionAuthenticator().authentication();
    auto server = std::make_unique<platform::ipc::Server>(queue_.loop(), std::move(table), std::move(options));
    // Leaves the lambda, not serve(): the local server is destroyed, server_ stays as it was and
    // `serving` stays false.
    if (!server->registerName(kUserInterfaceServerName)) return;
    server_ = std::move(server);
    serving = true;
  });
  return serving;
}

}  // namespace servicemanager
