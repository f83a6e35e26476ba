/*
 * Repeats a cycle of request, answer check and rescan until the file is clean, a restart or full
 * scan is still due, or cleaning cannot go on. Each rescan that still finds a threat replaces the
 * task's record, so the next request carries fresh clean-up data. When cleaning is unavailable,
 * fails or hits the round limit, the follow-up task runs with the same proxy, and its record and
 * path become this task's result. `setOutcome` builds the log lines at once, so it comes before
 * the record or path is replaced.
 */
#include "foundation/diaglog/Diagnostics.h"
#include "foundation/threat/ThreatDetail.h"
#include "scanserver/cleanclient/CleanRecord.h"
#include "scanserver/cleanclient/QMECleanDSessionProtocol.h"
#include "scanserver/cleanclient/QMECleanProxy.h"
#include "scanserver/cleanclient/QMECleanTask.h"

using platform::Dictionary;
using platform::Value;

namespace {

// The answer's "PUAREPORTLIST" -> "THREATS" -> "THREAT", or null.
const Dictionary* reportedThreat(const Dictionary& answer) {
  // A missing level yields null, which `action` treats as a failed clean, just like an explicit
  // error.
  const Value* list = answer.find(kCleanDReportListKey);
  const Value* threats = list ? list->find(kCleanDThreatsKey) : nullptr;
  const Value* threat = threats ? threats->find(kCleanDThreatKey) : nullptr;
  return threat ? threat->asDictionary() : nullptr;
}

}  // namespace

QMECleanTaskClean::QMECleanTaskClean(std::weak_ptr<QMECleanTaskDelegate> delegate,
                                     std::optional<Dictionary> scanResult, std::string path,
                                     std::unique_ptr<QMECleanTask> secondaryCleanup, QMECleanReply reply)
    : QMECleanTask(std::move(delegate), std::move(scanResult), std::move(path), std::move(reply)),
      secondaryCleanup_(std::move(secondaryCleanup)) {}

void QMECleanTaskClean::action(QMECleanProxy* proxy) {
  using namespace cleanrecord;
  // Checked once before the loop; later records get the same check right after the rescan that
  // produced them.
  if (!scanResult() || !flagOf(*scanResult(), kScanThreatDisinfectKey)) return notAvailable(proxy);
  for (int round = 0;;) {
    const Value* cleanup = scanResult()->find(kScanCleanupKey);
    // Only a dictionary with at least one entry can be sent for cleaning; an absent, empty or
    // differently typed value ends as not available.
    if (!cleanup || cleanup->count() == 0 || !cleanup->isDictionary()) return notAvailable(proxy);
    // Set again in each round because a rescan has replaced the whole record, flags included.
    setScanResultValue(Value(true), foundation::QUMThreatIsDisinfectable);
    // `round` becomes 1 before the first request and 99 before the last; the pass that makes it
    // 100 stops here without asking again.
    if (++round == kMaximumRounds) {
      setAction(foundation::kQUMEventThreatActionDisinfectionFailed);
      setScanResultValue(Value(true), foundation::QUMThreatIsManualCleanupRequired);
      setOutcome(kindText("Failed to clean up %@"));
      return followUp(proxy);
    }

    quarix_diagnostics("clean", "requesting clean on '%s'", path().c_str());
    // A null proxy produces an answer with the error key, so it takes the same failure path as a
    // daemon error.
    const Dictionary answer =
        proxy ? proxy->clean(*scanResult()) : Dictionary{{std::string(kCleanDErrorKey), "no clean daemon"}};
    quarix_diagnostics("clean", "clean complete on '%s': %s", path().c_str(),
                       Value(answer).description().c_str());

    const Dictionary* threat = reportedThreat(answer);
    if (!threat || answer.contains(kCleanDErrorKey) || !flagOf(*threat, kCleanDCleanupSuccessKey)) {
      setAction(foundation::kQUMEventThreatActionDisinfectionFailed);
      setOutcome(kindText("Failed to clean up %@"));
      // `followUp` sets the manual clean-up flag itself, after taking over the other task's
      // record; without a follow-up it is set here.
      if (secondaryCleanup_) return followUp(proxy);
      setScanResultValue(Value(true), foundation::QUMThreatIsManualCleanupRequired);
      return;
    }

    setAction(foundation::kQUMEventThreatActionCleanedUp);
    // Either the record or the answer may ask for the restart. It is tested before the full scan,
    // so when both are due only the restart is reported, and no rescan is made in either case.
    if (flagOf(*scanResult(), foundation::QUMThreatIsRebootRequired) ||
        flagOf(*threat, kCleanDPostCleanupRebootKey)) {
      setOutcome(kindText("Cleaned up %@") + "\nComputer restart required to complete cleanup");
      setScanResultValue(Value(true), foundation::QUMThreatIsRebootRequired);
      return;
    }
    if (flagOf(*scanResult(), foundation::QUMThreatIsFullScanRequired) ||
        flagOf(*threat, kCleanDPostCleanupFullScanKey)) {
      setOutcome(kindText("Cleaned up %@") + "\nScan of local drives required to complete cleanup");
      setScanResultValue(Value(true), foundation::QUMThreatIsFullScanRequired);
      return;
    }

    // The lines are built while the record still names the threat; dropping the record below
    // leaves them as they are.
    setOutcome(kindText("Cleaned up %@"));
    auto owner = delegate();
    std::optional<Dictionary> rescan = owner ? owner->scan(path()) : std::nullopt;
    if (!rescan || rescan->empty() || intOf(*rescan, kScanResultKey) != kScanResultThreat) {
      // Clean now: no record goes back.
      setScanResult(std::nullopt);
      return;
    }
    setScanResult(std::move(rescan));
    quarix_diagnostics("scan", "rescan '%s' after successful clean", path().c_str());
    if (!flagOf(*scanResult(), kScanThreatDisinfectKey)) return notAvailable(proxy);
  }
}

void QMECleanTaskClean::notAvailable(QMECleanProxy* proxy) {
  setAction(foundation::kQUMEventThreatActionCleanupNotAvailable);
  // Takes back the flag that an earlier round may have set to true.
  setScanResultValue(Value(false), foundation::QUMThreatIsDisinfectable);
  setScanResultValue(Value(true), foundation::QUMThreatIsManualCleanupRequired);
  setOutcome(kindText("Clean up not available for this %@"));
  followUp(proxy);
}

void QMECleanTaskClean::followUp(QMECleanProxy* proxy) {
  if (!secondaryCleanup_) return;
  secondaryCleanup_->action(proxy);
  // The lines are built now, naming the path this task started with.
  setOutcome(outcome().value_or("") + "\n" + secondaryCleanup_->outcome().value_or(""));
  // The follow-up's record replaces this one whole, so the action code and flags set before are
  // gone. After a delete it holds little more than "Actions".
  setScanResult(secondaryCleanup_->scanResult());
  setPath(secondaryCleanup_->path());
  // Also guarantees that a record exists, which the dereference in the next statement relies on.
  setScanResultValue(Value(true), foundation::QUMThreatIsManualCleanupRequired);
  const auto codes = foundation::ThreatActionCodes(*scanResult());
  const bool nothingRemoved = codes && !codes->empty() &&
                              ((*codes)[0] == foundation::kQUMEventThreatActionAccessDenied ||
                               (*codes)[0] == foundation::kQUMEventThreatActionMoveFailed ||
                               (*codes)[0] == foundation::kQUMEventThreatActionDeleteFailed);
  // If the file stayed where it was, the failed clean is what gets reported: a delete that failed
  // with code 7 ends as 5, while a successful delete keeps its 3.
  if (nothingRemoved) setAction(foundation::kQUMEventThreatActionDisinfectionFailed);
}
