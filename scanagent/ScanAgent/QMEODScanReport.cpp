/*
 * Checks that a threat report is complete and turns it into a call that a delivery queue makes
 * later, when it has a proxy to the quarantine service. Reporting and delivering are separate
 * steps: a report waits in the queue until the service answers it, and the queue then tells the
 * delegate when a pass finds nothing left. The state lives in that queue, so the questions asked
 * here are passed straight on to it.
 */
#include "scanagent/ScanAgent/QMEODScanReport.h"

#include <functional>

#include "foundation/diaglog/Diagnostics.h"
#include "scanserver/scanprotocol/QMEQMSessionProtocol.h"

using platform::Value;

namespace scanagent {

namespace {

constexpr const char* kTag = "ods qm";

}  // namespace

QMEODScanReport::QMEODScanReport(std::weak_ptr<QMEODScanReportDelegate> delegate,
                                 std::shared_ptr<foundation::QMEXPCClientHelper> helper,
                                 std::shared_ptr<platform::Clock> clock)
    : delivery_(QMEQMDeliveryQueue::create(std::move(helper), std::move(clock), kTag, [delegate] {
        // The queue's callback holds the delegate weakly, so a queue that outlives the delegate
        // tells nobody and does not keep it alive.
        if (auto told = delegate.lock()) told->qmReportsDone();
      })) {}

void QMEODScanReport::reportThreatWithResults(const std::optional<platform::Dictionary>& results,
                                              const std::optional<std::string>& file,
                                              const std::optional<std::string>& scanId) {
  if (!results || !file || !scanId) {
    // The last missing one is named.
    const char* missing = !scanId ? "scan identifier" : !file ? "file path" : "scan results";
    quarix_diagnostics(kTag, "can't generate threat report with empty %s", missing);
    return;
  }
  // The closure owns copies of all three values, because it runs after this method has returned
  // and runs again when a call fails.
  delivery_->queue([record = *results, path = *file, scan = *scanId](
                       const platform::xpc::RemoteObjectProxy& proxy, std::function<void()> answered) {
    // Any answer, NO included, delivers the report.
    storeThreat(proxy, record, path, "", Value(scan), [answered, path](bool) {
      quarix_diagnostics(kTag, "Successfully reported threat %s", path.c_str());
      answered();
    });
  });
}

bool QMEODScanReport::active() const { return delivery_->queuedCount() > 0; }

void QMEODScanReport::reportThreatWithQueuedResults() { delivery_->deliver(); }

std::size_t QMEODScanReport::queuedCount() const { return delivery_->queuedCount(); }

bool QMEODScanReport::qmAvailable() const { return delivery_->qmAvailable(); }

bool QMEODScanReport::retryPending() const { return delivery_->retryPending(); }

}  // namespace scanagent
