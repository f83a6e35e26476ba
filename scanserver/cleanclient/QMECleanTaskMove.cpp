/*
 * Asks the clean daemon to move the file, works out where it ended up and scans it there, so that
 * the record describes the new place. A file already in the move folder is refused without a
 * request. The outcome is set before the path changes, so the log names the old location.
 */
#include "foundation/diaglog/Diagnostics.h"
#include "foundation/threat/ThreatDetail.h"
#include "foundation/threat/ThreatLogging.h"
#include "scanserver/cleanclient/CleanRecord.h"
#include "scanserver/cleanclient/QMECleanDSessionProtocol.h"
#include "scanserver/cleanclient/QMECleanProxy.h"
#include "scanserver/cleanclient/QMECleanTask.h"
#include "scanserver/cleanclient/StandardizedPath.h"

using foundation::PrivateThreatLogging::formatText;
using platform::Dictionary;

void QMECleanTaskMove::action(QMECleanProxy* proxy) {
  auto owner = delegate();
  const std::string destination = owner ? owner->moveDestination() : std::string();
  // The move folder comes with its links resolved, so the source must be too, or the comparison of
  // parents could miss a match.
  const std::string source = standardizedResolvedPath(path());
  if (parentPathOf(source) == destination) {
    setOutcome(kindText("Not moving %@ already in move destination"));
    setAction(foundation::kQUMEventThreatActionAccessDenied);
    return;
  }
  const Dictionary answer = proxy ? proxy->move(source, destination, owner ? owner->fileOwner() : std::nullopt)
                                  : Dictionary{{std::string(kCleanDErrorKey), "no clean daemon"}};
  if (answer.contains(kCleanDErrorKey)) {
    setOutcome(kindText("Issue moving %@ to folder"));
    setAction(foundation::kQUMEventThreatActionMoveFailed);
    return;
  }
  const platform::Value* given = answer.find(kCleanDDestinationKey);
  // Without a destination in the answer the path is put together: "/Users/Shared/Infected" and
  // "threat" give "/Users/Shared/Infected/threat". A destination of "/" is dropped first to avoid
  // "//threat".
  const std::string moved = given && given->isString()
                                ? *given->asString()
                                : (destination == "/" ? "" : destination) + "/" + lastPathComponentOf(source);
  setOutcome(formatText("Moved %@ to %@", {puaOrThreat(), moved}));
  setPath(moved);

  const std::optional<Dictionary> rescan = owner ? owner->scan(moved) : std::nullopt;
  // Only a rescan with clean-up data replaces the record; otherwise the one from before the move
  // stays.
  if (rescan && rescan->contains(kScanCleanupKey)) {
    platform::Array keys;
    for (const std::string& key : rescan->keys()) keys.emplace_back(key);
    quarix_diagnostics("clean client move", "Rescan after move type=%d, keys %s",
                       cleanrecord::intOf(*rescan, kScanResultKey),
                       platform::Value(std::move(keys)).description().c_str());
    setScanResult(rescan);
  } else {
    const std::string shown = rescan ? platform::Value(*rescan).description() : std::string("(null)");
    quarix_diagnostics("clean client move", "Didn't get cleanup data from rescan: %s", shown.c_str());
  }
  // Both values are written after the possible replacement above, which would otherwise discard
  // them.
  setOriginalPath(source);
  setAction(foundation::kQUMEventThreatActionMoved);
}
