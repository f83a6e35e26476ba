#pragma once

// A scan job: one request to scan one object, waiting in a session's queue
// until the session's scan thread runs it. Every job calls its reply exactly
// once with a scan result record; the deadline (the time-out counted from
// the job's creation) is kept by a timer on a run loop (the daemon's main
// loop), which aborts the sweep in progress when it fires.
//
// The scan thread prepares, scans and answers; the timer only sets the
// context's abort flag. Expiry and answering exclude each other, so a late
// expiry never reaches the context of a later job.

#include <functional>
#include <string>

#include "platform/core/Mutex.h"
#include "platform/runloop/RunLoop.h"
#include "platform/value/Value.h"
#include "scanserver/adapter/QaviAdapter.h"
#include "scanserver/version/QMELongScanReport.h"

class QMEJob {
 public:
  using Reply = std::function<void(platform::Dictionary)>;

  // `initWithReply:`; times come from the loop's clock.
  QMEJob(Reply reply, platform::RunLoop& timers);
  // A job released unanswered answers as aborted.
  virtual ~QMEJob();
  QMEJob(const QMEJob&) = delete;
  QMEJob& operator=(const QMEJob&) = delete;

  // `scan:withTimeout:` (QMEJobProtocol), on the scan thread; seconds, 0 for none.
  virtual void scan(scanning_context* context, double timeout) = 0;
  // Names the job in diagnostics lines and long-scan reports.
  virtual std::string description() const = 0;

  // Prepares the scan: false when the deadline had passed (the reply then
  // got "scan timeout" and the job must not be scanned).
  bool setTimeout(double timeout, scanning_context* context) QX_EXCLUDES(mutex_);
  // Builds the record for the engine's result (and its results enumerator,
  // or none) and calls the reply.
  void respond(QAVI_RESULT result, void* results) QX_EXCLUDES(mutex_);

  // The scan thread's report of this job, muted before the job answers, so a
  // job already answered is never reported as still running.
  void setLongScanReport(QMELongScanReport* report) { longScanReport_ = report; }

  platform::Clock::time_point startTime() const { return startTime_; }
  platform::Clock::time_point scanStart() const { return scanStart_; }

 private:
  void expire() QX_EXCLUDES(mutex_);
  void answer(platform::Dictionary record);
  // The record of a threat: the nine keys.
  platform::Dictionary threatRecord(void* results, scanning_context* context);

  Reply reply_;
  QMELongScanReport* longScanReport_ = nullptr;
  platform::RunLoop& timers_;
  const platform::Clock::time_point startTime_;
  platform::Clock::time_point scanStart_{};
  platform::Mutex mutex_;
  platform::Timer timer_ QX_GUARDED_BY(mutex_);
  bool timerArmed_ QX_GUARDED_BY(mutex_) = false;
  scanning_context* currentContext_ QX_GUARDED_BY(mutex_) = nullptr;
};

// A job over content in memory that came from a URL (its description).
class QMEDataJob final : public QMEJob {
 public:
  QMEDataJob(platform::Data content, std::string url, Reply reply, platform::RunLoop& timers);
  void scan(scanning_context* context, double timeout) override;
  std::string description() const override { return url_; }

 private:
  platform::Data content_;
  std::string url_;
};

// The records every client reads.
platform::Dictionary scanTimeoutRecord();
platform::Dictionary abortedRecord();
