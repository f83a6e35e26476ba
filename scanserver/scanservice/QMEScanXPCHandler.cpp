/*
 * Publishes the scanner service and gives each admitted connection a newly made scan session,
 * wrapped in its XPC export.
 */
#include "scanserver/scanservice/QMEScanXPCHandler.h"

#include "foundation/diaglog/Diagnostics.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"
#include "scanserver/session/QMEScanSession.h"

void QMEScanXPCHandler::startService() {
  // Captured as a pointer to the loop, not through the handler, so the callback depends on the
  // loop's lifetime alone.
  platform::RunLoop* timers = &timers_;
  helper_->startService(
      kScannerServiceName, [timers](const std::shared_ptr<platform::xpc::Connection>& connection) {
        quarix_diagnostics("scan xpc", "Received a new connection request. pid: %d, uid: %d, gid: %u",
                           static_cast<int>(connection->processIdentifier()),
                           static_cast<int>(connection->effectiveUserIdentifier()),
                           static_cast<unsigned>(connection->effectiveGroupIdentifier()));
        // Interface and object are both set before resume(), so that the first message already
        // finds its receiver.
        connection->setExportedInterface(scanSessionInterface());
        connection->setExportedObject(
            std::make_shared<QMEScanSessionExport>(std::make_shared<QMEScanSession>(*timers)));
        connection->resume();
        return true;
      });
}

void QMEScanXPCHandler::stopService() { helper_->stopService(kScannerServiceName); }
