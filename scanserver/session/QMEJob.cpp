/*
 * Carries one scan from its deadline to its single reply. A scan first calls setTimeout, which
 * records the context and arms a timer, then sweeps, then hands the engine's result to respond,
 * which builds the record, disarms the timer and answers. Meanwhile the timer may run expire on
 * the run loop's side; the mutex guards the timer, its armed flag and the context that the two
 * share. A job destroyed before it has answered replies from its destructor.
 */
#include "scanserver/session/QMEJob.h"

#include <chrono>

#include "foundation/diaglog/Diagnostics.h"
#include "scanserver/adapter/QaviCall.h"
#include "scanserver/scanprotocol/ScanResultRecord.h"

using platform::Dictionary;
using platform::Value;

namespace {

// Outcomes other than a threat put their text under the threat key too, so a reader must check the
// result code before taking that text for a threat's name.
Dictionary shortRecord(int32_t result, const char* text) {
  return Dictionary{{std::string(kScanResultKey), Value(result)}, {std::string(kScanThreatKey), Value(text)}};
}

}  // namespace

Dictionary scanTimeoutRecord() { return shortRecord(kScanResultAborted, "scan timeout"); }
Dictionary abortedRecord() { return shortRecord(kScanResultAborted, "scan aborted, possible zip bomb"); }

QMEJob::QMEJob(Reply reply, platform::RunLoop& timers)
    : reply_(std::move(reply)), timers_(timers), startTime_(timers.clock()->now()) {}

// By now the derived part is gone, so description() can no longer be called. That is why the
// record is made directly here and not through respond, which names the job in its log lines.
QMEJob::~QMEJob() {
  platform::Timer timer;
  {
    platform::MutexLock lock(mutex_);
    timer = std::move(timer_);
    timerArmed_ = false;
  }
  timer.invalidate();
  // A destructor cannot let the reply's exception pass.
  try {
    // Set only while the job is unanswered: answer empties it before calling the reply, so no
    // second record goes out.
    if (reply_) reply_(abortedRecord());
  } catch (...) {
  }
}

// With a timeout of 5, a job created at second 100 and started at 103 has its timer set for 105,
// leaving two seconds to sweep. Started at 105 or later, it is answered at once and the caller
// must not sweep.
bool QMEJob::setTimeout(double timeout, scanning_context* context) {
  scanStart_ = timers_.clock()->now();
  {
    platform::MutexLock lock(mutex_);
    currentContext_ = context;
  }
  if (timeout == 0) return true;
  // The time spent waiting in the queue counts.
  const auto deadline = startTime_ + std::chrono::duration_cast<platform::Clock::duration>(
                                         std::chrono::duration<double>(timeout));
  if (scanStart_ >= deadline) {
    answer(scanTimeoutRecord());
    return false;
  }
  // Held until the flag is set. A timer that fires at once waits in expire for the mutex; without
  // that it could find the flag still false and return, leaving the sweep with no deadline.
  platform::MutexLock lock(mutex_);
  timer_ = timers_.addTimerAt(deadline, {}, false, [this] { expire(); });
  timerArmed_ = true;
  return true;
}

void QMEJob::expire() {
  // Declared before the lock, so the timer moved into it is destroyed only after the mutex is
  // released.
  platform::Timer fired;
  platform::MutexLock lock(mutex_);
  // Only the job's current timer counts: once answered it has none.
  if (!timerArmed_) return;
  // Aborting under the mutex keeps respond from disarming and moving on meanwhile, so the flag
  // hits this job's sweep and not the next one's. If the sweep then returns QAVI_E_ABORTED, the
  // client reads "scan aborted", not "scan timeout".
  ic_qavi_abort(currentContext_);
  timerArmed_ = false;
  fired = std::move(timer_);
}

Dictionary QMEJob::threatRecord(void* results, scanning_context* context) {
  QaviThreatDetails details;
  if (results) ic_qavi_report(results, &details);
  std::optional<Dictionary> cleanup;
  if (context) {
    // Whatever a failed call left behind is dropped; the record then carries an empty cleanup
    // dictionary, so its key is present either way.
    if (ic_qavi_getcleanupinfo(context, results, &cleanup) != 0) cleanup.reset();
  } else {
    quarix_diagnostics("scan", "skip extracting cleanup, no context");
  }
  const std::string job = description();
  quarix_diagnostics("scan", "found threat %s (%s) for '%s' cleanup info available: %s", details.name.c_str(),
                     details.longName.c_str(), job.c_str(), cleanup ? "yes" : "no");
  return Dictionary{
      {std::string(kScanResultKey), Value(kScanResultThreat)},
      {std::string(kScanThreatKey), Value(details.name)},
      {std::string(kScanThreatMultiKey), Value(details.multi)},
      {std::string(kScanThreatFullscanKey), Value(details.fullScan)},
      {std::string(kScanThreatClassKey), Value(details.threatClass)},
      {std::string(kScanThreatSubtypeKey), Value(details.subType)},
      {std::string(kScanThreatDisinfectKey), Value(details.disinfect)},
      {std::string(kScanThreatLongnameKey), Value(details.longName)},
      {std::string(kScanCleanupKey), Value(cleanup ? std::move(*cleanup) : Dictionary{})},
  };
}

void QMEJob::respond(QAVI_RESULT result, void* results) {
  scanning_context* context;
  {
    platform::MutexLock lock(mutex_);
    // Copied out because threatRecord runs without the lock. It is null for a job that never
    // reached setTimeout, such as one aborted in the queue.
    context = currentContext_;
  }
  const std::string job = description();
  Dictionary record;
  switch (result) {
    // The record stays empty, which is how a clean object is reported.
    case QAVI_S_OK:
      break;
    case QAVI_E_CORRUPT:
      quarix_diagnostics("scan", "content is corrupt for '%s'", job.c_str());
      record = shortRecord(kScanResultCorrupt, "corrupted file");
      break;
    case QAVI_E_ENCRYPTED:
      quarix_diagnostics("scan", "content is encrypted for '%s'", job.c_str());
      record = shortRecord(kScanResultEncrypted, "encrypted file");
      break;
    case QAVI_E_ABORTED:
      quarix_diagnostics("scan", "scan was aborted for '%s' (possible zip bomb)", job.c_str());
      record = abortedRecord();
      break;
    case QAVI_S_THREAT_FOUND:
      record = threatRecord(results, context);
      break;
    case QAVI_E_NOT_SUPPORTED:
      quarix_diagnostics("scan", "unsupported file format for '%s'", job.c_str());
      record = shortRecord(kScanResultUnsupported, "unsupported file format");
      break;
    // The four limits share one result code; the extra limit key tells which of them was hit.
    case QAVI_E_LIMIT_DEPTH:
    case QAVI_E_LIMIT_MEMBERS:
    case QAVI_E_LIMIT_BYTES:
    case QAVI_E_LIMIT_RATIO:
      quarix_diagnostics("scan", "limits exceeded (%s) for '%s'", qaviLimitName(result), job.c_str());
      record = shortRecord(kScanResultLimitsExceeded, "limits exceeded");
      record.set(std::string(kScanLimitKey), Value(qaviLimitName(result)));
      break;
    default:
      quarix_diagnostics("scan", "internal error %08x while scanning '%s'", static_cast<unsigned>(result),
                         job.c_str());
      // The engine's own code is passed on as the result value.
      record = shortRecord(result, "internal error");
      break;
  }
  platform::Timer timer;
  {
    platform::MutexLock lock(mutex_);
    // False when no deadline was set or expire has already taken the timer; the local timer then
    // stays empty.
    if (timerArmed_ || timer_.isValid()) {
      currentContext_ = nullptr;
      timerArmed_ = false;
      timer = std::move(timer_);
    }
  }
  // Outside the lock: invalidating waits for an expiry that is running.
  timer.invalidate();
  answer(std::move(record));
}

void QMEJob::answer(Dictionary record) {
  if (longScanReport_) longScanReport_->mute();
  // Moved out before the call, so even a reply that throws is not called again by the destructor.
  Reply reply = std::move(reply_);
  reply_ = nullptr;
  if (reply) reply(std::move(record));
}

QMEDataJob::QMEDataJob(platform::Data content, std::string url, Reply reply, platform::RunLoop& timers)
    : QMEJob(std::move(reply), timers), content_(std::move(content)), url_(std::move(url)) {}

void QMEDataJob::scan(scanning_context* context, double timeout) {
  if (!setTimeout(timeout, context)) return;
  void* results = nullptr;
  const QAVI_RESULT r = ic_qavi_sweepbuffer(context, url_.c_str(), content_.data(),
                                            static_cast<uint32_t>(content_.size()), &results);
  // Keeps the results until the function ends, because respond still reads the threat's details
  // from them.
  scanserver::QaviRef owned(results);
  respond(r, results);
}
