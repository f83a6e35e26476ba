#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "platform/core/Mutex.h"
#include "platform/kext/ScanInfo.h"
#include "platform/runloop/Clock.h"
#include "platform/runloop/SerialQueue.h"
#include "platform/value/Value.h"

// The scan daemon's one way to the outside quarantine and report service
// "com.quarix.qm": a queue of log texts, pop-up requests and threats to
// store, sent in order, one call at a time, from the serial queue
// "com.quarix.threatreport". An entry leaves the queue only once the service
// has answered it (any answer, NO included); after a failed call it stays
// first and is sent again after a pause of 0.5 s (never in a tight loop while
// the service still counts as connected), or once the service is back.
//
// Any thread may queue; the queue lives in memory for the life of the process.
class QMEScanReport : public std::enable_shared_from_this<QMEScanReport> {
 public:
  // The pause before a failed entry is sent again.
  static constexpr std::chrono::milliseconds kRetryDelay{500};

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
  ~QMEScanReport();
  QMEScanReport(const QMEScanReport&) = delete;
  QMEScanReport& operator=(const QMEScanReport&) = delete;

  // `log:`: sent with `logOnAccess:emailRequired:reply:` (e-mail required).
  void log(std::string text) QX_EXCLUDES(mutex_);
  // `popup:` with an `OnAccessPopupRecord`.
  void popup(platform::Dictionary record) QX_EXCLUDES(mutex_);
  // `reportThreatWithResults:forScan:`: stores the threat report with the
  // path the request record holds now.
  void reportThreatWithResults(platform::Dictionary report, const platform::kext::scaninfo_s& scan)
      QX_EXCLUDES(mutex_);
  // Queues one run of the sending loop.
  void reportThreatWithQueuedResults();
  // Removes the first entry.
  void completeCurrent() QX_EXCLUDES(mutex_);

  // For tests and diagnostics.
  std::size_t queuedCount() const QX_EXCLUDES(mutex_);
  bool qmAvailable() const QX_EXCLUDES(mutex_);
  // Whether a failed entry waits for its pause to end.
  bool retryPending() const QX_EXCLUDES(mutex_);

 private:
  struct Entry {
    enum class Kind { Log, Popup, Threat } kind = Kind::Log;
    std::string text;  // the log text, or the threat's path
    platform::Dictionary record;
  };
  struct Call;

  void start();
  void queue(Entry entry) QX_EXCLUDES(mutex_);
  void setAvailable(bool available) QX_EXCLUDES(mutex_);
  void sendingLoop() QX_EXCLUDES(mutex_);
  // Sends the entry and waits for its answer; false when the call failed.
  bool send(const Entry& entry);

  std::shared_ptr<foundation::QMEXPCClientHelper> clientHelper_;
  std::shared_ptr<platform::Clock> clock_;
  mutable platform::Mutex mutex_;
  std::deque<Entry> threatReports_ QX_GUARDED_BY(mutex_);
  bool qmAvailable_ QX_GUARDED_BY(mutex_) = false;
  std::optional<platform::Clock::time_point> retryAt_ QX_GUARDED_BY(mutex_);
  std::unique_ptr<platform::SerialQueue> queue_;
};
