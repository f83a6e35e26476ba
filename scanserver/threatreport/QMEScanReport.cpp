/*
 * Wraps each report in a closure and hands it to one delivery queue, which later runs the closure
 * with a proxy to the service and a callback. The closure makes one remote call and runs the
 * callback from the reply, which tells the queue that the entry was answered. Log texts, pop-ups
 * and threats share that queue, so they keep their order relative to one another.
 */
#include "scanserver/threatreport/QMEScanReport.h"

#include <cstring>
#include <functional>

#include "foundation/diaglog/Diagnostics.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"

using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kTag = "oas qm";

// The request record's path: its bytes up to the first zero, within the field.
std::string requestPath(const platform::kext::scaninfo_s& scan) {
  // The bound matters because a path that fills the field has no terminating zero, and an
  // unbounded length search would run past the record.
  return std::string(scan.path, ::strnlen(scan.path, platform::kext::kPathCapacity));
}

}  // namespace

std::shared_ptr<QMEScanReport> QMEScanReport::defaultScanReporter() {
  static const std::shared_ptr<QMEScanReport> shared = create(foundation::QMEXPCClientHelper::create());
  return shared;
}

std::shared_ptr<QMEScanReport> QMEScanReport::create(std::shared_ptr<foundation::QMEXPCClientHelper> helper,
                                                     std::shared_ptr<platform::Clock> clock) {
  return std::make_shared<QMEScanReport>(Token(), std::move(helper), std::move(clock));
}

QMEScanReport::QMEScanReport(Token, std::shared_ptr<foundation::QMEXPCClientHelper> helper,
                             std::shared_ptr<platform::Clock> clock)
    : delivery_(QMEQMDeliveryQueue::create(std::move(helper), std::move(clock), kTag)) {}

void QMEScanReport::log(std::string text) {
  delivery_->queue([text = std::move(text)](const platform::xpc::RemoteObjectProxy& proxy,
                                            std::function<void()> answered) {
    // The reply's yes or no is dropped: an answer of either kind finishes the entry, and a refused
    // text is not sent again.
    logOnAccess(proxy, text, true, [answered](bool) { answered(); });
  });
}

void QMEScanReport::popup(Dictionary record) {
  delivery_->queue([record = std::move(record)](const platform::xpc::RemoteObjectProxy& proxy,
                                                std::function<void()> answered) {
    ::popup(proxy, record, [answered](bool) { answered(); });
  });
}

void QMEScanReport::reportThreatWithResults(Dictionary report, const platform::kext::scaninfo_s& scan) {
  // The path is copied out before queueing, since the caller may reuse or change the request
  // record before the entry is sent.
  std::string path = requestPath(scan);
  quarix_diagnostics(kTag, "reportThreatWithResults: path=%s", path.c_str());
  // A failed entry is run again, so the closure keeps its own path and report and passes them on
  // without moving them out.
  delivery_->queue([path = std::move(path), report = std::move(report)](
                       const platform::xpc::RemoteObjectProxy& proxy, std::function<void()> answered) {
    storeThreat(proxy, report, path, "", Value(), [answered, path](bool) {
      quarix_diagnostics(kTag, "Successfully reported threat %s", path.c_str());
      answered();
    });
  });
}

void QMEScanReport::reportThreatWithQueuedResults() { delivery_->deliver(); }

void QMEScanReport::completeCurrent() { delivery_->completeCurrent(); }

std::size_t QMEScanReport::queuedCount() const { return delivery_->queuedCount(); }

bool QMEScanReport::qmAvailable() const { return delivery_->qmAvailable(); }

bool QMEScanReport::retryPending() const { return delivery_->retryPending(); }
