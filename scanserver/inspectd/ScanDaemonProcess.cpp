/*
 * Runs the guard program with the daemon's path as its argument; destruction also goes through the
 * stop, so it can wait for the exit.
 */
#include "scanserver/inspectd/ScanDaemonProcess.h"

#include <csignal>

namespace inspectdtest {

ScanDaemonProcess::ScanDaemonProcess() : StandInProcess(QUARIX_ORPHAN_GUARD_PATH, {path()}) {}

ScanDaemonProcess::~ScanDaemonProcess() { stop(); }

bool ScanDaemonProcess::stop() {
  signal(SIGTERM);
  // No exit within 120 seconds counts as a failed stop.
  const auto status = waitForExit(std::chrono::seconds(120));
  return status && status->success();
}

std::string ScanDaemonProcess::path() { return QUARIX_INSPECTD_PATH; }

}  // namespace inspectdtest
