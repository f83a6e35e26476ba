#pragma once

// One diagnostics line when a single scan takes longer than a delay: the
// timer runs on a run loop (the daemon's main loop) while the report is made
// and muted on a session's scan thread. Firing and muting exclude each
// other: once `mute` returns the line is never written.

#include <string>

#include "platform/runloop/RunLoop.h"

class QMELongScanReport {
 public:
  QMELongScanReport(std::string path, double delay, platform::RunLoop& loop = platform::RunLoop::main());
  ~QMELongScanReport() { mute(); }
  QMELongScanReport(const QMELongScanReport&) = delete;
  QMELongScanReport& operator=(const QMELongScanReport&) = delete;

  void mute() { timer_.invalidate(); }
  const std::string& path() const { return path_; }
  double interval() const { return interval_; }

 private:
  void logLongScan();

  std::string path_;
  double interval_;
  platform::Timer timer_;
};
