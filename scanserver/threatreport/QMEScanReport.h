#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/kext/ScanInfo.h"
#include "platform/runloop/Clock.h"
#include "platform/value/Value.h"
#include "scanserver/scanprotocol/QMEQMDeliveryQueue.h"

// The scan daemon's one way to the outside quarantine and report service
// "com.quarix.qm": a queue of log texts, pop-up requests and threats to
// store, sent in order, one call at a time, from the serial queue
// "com.quarix.threatreport", as `QMEQMDeliveryQueue` delivers them.
//
// Any thread may queue; the queue lives in memory for the life of the process.
class QMEScanReport : public std::enable_shared_from_this<QMEScanReport> {
 public:
  // The pause before a failed entry is sent again.
  static constexpr std::chrono::milliseconds kRetryDelay = QMEQMDeliveryQueue::kRetryDelay;

  // `defaultScanReporter`: the process's reporter, made on first use.
  static std::shared_ptr<QMEScanReport> defaultScanReporter();
  // A reporter of its own (tests): its client helper, and the clock of the
  // pause before a failed entry is sent again.
  static std::shared_ptr<QMEScanReport> create(
      std::shared_ptr<foundation::QMEXPCClientHelper> helper,
      std::shared_ptr<platform::Clock> clock = platform::systemClock());
  struct Token {
   private:
    friend class QMEScanReport;
    Token() = default;
  };
  QMEScanReport(Token, std::shared_ptr<foundation::QMEXPCClientHelper> helper,
                std::shared_ptr<platform::Clock> clock);
  QMEScanReport(const QMEScanReport&) = delete;
  QMEScanReport& operator=(const QMEScanReport&) = delete;

  // `log:`: sent with `logOnAccess:emailRequired:reply:` (e-mail required).
  void log(std::string text);
  // `popup:` with an `OnAccessPopupRecord`.
  void popup(platform::Dictionary record);
  // `reportThreatWithResults:forScan:`: stores the threat report with the
  // path the request record holds now.
  void reportThreatWithResults(platform::Dictionary report, const platform::kext::scaninfo_s& scan);
  // Queues one run of the sending loop.
  void reportThreatWithQueuedResults();
  // Removes the first entry.
  void completeCurrent();

  // For tests and diagnostics.
  std::size_t queuedCount() const;
  bool qmAvailable() const;
  // Whether a failed entry waits for its pause to end.
  bool retryPending() const;

 private:
  std::shared_ptr<QMEQMDeliveryQueue> delivery_;
};
