/*
 * Asks the clean daemon to delete the file and turns its answer into an outcome and an action
 * code; a failure keeps the record, a success drops it.
 */
#include "foundation/threat/ThreatDetail.h"
#include "scanserver/cleanclient/QMECleanDSessionProtocol.h"
#include "scanserver/cleanclient/QMECleanProxy.h"
#include "scanserver/cleanclient/QMECleanTask.h"

void QMECleanTaskDelete::action(QMECleanProxy* proxy) {
  const auto owner = delegate();
  const platform::Dictionary answer =
      proxy ? proxy->deleteFile(path(), owner ? owner->fileOwner() : std::nullopt)
            : platform::Dictionary{{std::string(kCleanDErrorKey), "no clean daemon"}};
  if (answer.contains(kCleanDErrorKey)) {
    setOutcome(kindText("Issue deleting %@"));
    setAction(foundation::kQUMEventThreatActionDeleteFailed);
    return;
  }
  // Must precede dropping the record, because the log lines take the threat's name from it.
  setOutcome(kindText("Deleted %@"));
  // Only "Actions" is left: callers then report the scan result they handed over.
  setScanResult(std::nullopt);
  setAction(foundation::kQUMEventThreatActionDeleted);
}
