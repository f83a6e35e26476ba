/*
 * Arms a timer on the given loop and, unless it is muted first, writes one diagnostics line with
 * the scan's path and the delay.
 */
#include "scanserver/version/QMELongScanReport.h"

#include <chrono>

#include "foundation/diaglog/Diagnostics.h"

QMELongScanReport::QMELongScanReport(std::string path, double delay, platform::RunLoop& loop)
    : path_(std::move(path)), interval_(delay) {
  // Fractions of a second survive down to the clock's tick.
  const auto after =
      std::chrono::duration_cast<platform::Clock::duration>(std::chrono::duration<double>(delay));
  timer_ = loop.addTimer(after, false, [this] { logLongScan(); });
}

void QMELongScanReport::logLongScan() {
  // The path is an argument, never part of the format.
  quarix_diagnostics("scan progress", "Scan of %s took longer than %0.1f seconds", path_.c_str(), interval_);
}
