#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/runloop/Clock.h"
#include "platform/value/Value.h"
#include "scanserver/scanprotocol/QMEQMDeliveryQueue.h"

namespace scanagent {

// Told when the report queue has run empty.
class QMEODScanReportDelegate {
 public:
  virtual ~QMEODScanReportDelegate() = default;
  // On the queue's serial queue, after every delivery pass that found the
  // queue empty while the service was connected.
  virtual void qmReportsDone() = 0;
};

// The threats of one on-demand scan, stored with the outside quarantine and
// report service ("com.quarix.qm", `storeThreat:forFile:andLocation:
// fromScanId:reply:`) in the order they were reported, one call at a time
// (`QMEQMDeliveryQueue`). Any thread may report and ask `active`.
class QMEODScanReport {
 public:
  // The pause before a failed report is sent again.
  static constexpr std::chrono::milliseconds kRetryDelay = QMEQMDeliveryQueue::kRetryDelay;

  // `initWithDelegate:`: connects at once. The delegate is held weakly;
  // tests pass a helper with short delays and a clock of their own.
  explicit QMEODScanReport(std::weak_ptr<QMEODScanReportDelegate> delegate,
                           std::shared_ptr<foundation::QMEXPCClientHelper> helper =
                               foundation::QMEXPCClientHelper::create(),
                           std::shared_ptr<platform::Clock> clock = platform::systemClock());
  QMEODScanReport(const QMEODScanReport&) = delete;
  QMEODScanReport& operator=(const QMEODScanReport&) = delete;

  // `reportThreatWithResults:forFile:scanId:`: queues the report when all
  // three are given; otherwise a diagnostics line and nothing queued.
  void reportThreatWithResults(const std::optional<platform::Dictionary>& results,
                               const std::optional<std::string>& file, const std::optional<std::string>& scanId);
  // Whether a report is queued (sent and not yet answered ones included).
  bool active() const;
  // Starts a delivery pass.
  void reportThreatWithQueuedResults();

  // For tests.
  std::size_t queuedCount() const;
  bool qmAvailable() const;
  bool retryPending() const;

 private:
  std::shared_ptr<QMEQMDeliveryQueue> delivery_;
};

}  // namespace scanagent
