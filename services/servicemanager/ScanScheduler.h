#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/scandefinition/ScanObject.h"
#include "platform/core/Mutex.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runloop/RunLoop.h"
#include "platform/runloop/SerialQueue.h"

namespace servicemanager {

// Starts stored scans on their schedules: every scan whose schedule is
// enabled starts at each of its times on each of its days, in local time.
// The stored scans are read from the scans domain at the start and again at
// each of its changes; the clock is looked at every minute (and a few minutes
// missed by a late timer are made up, never a time missed while the machine
// was off).
//
// The scans are read on a thread of the scheduler's own, never on the loop:
// one read at a time (changes announced meanwhile make one more read after
// it), each bounded by the settings client's time-outs.
//
// Threads: everything on the loop given; `load` runs on the reading thread.
class ScanScheduler {
 public:
  using Clock = std::function<std::time_t()>;
  using Launch = std::function<void(const std::string& identifier)>;
  using Load = std::function<std::vector<std::shared_ptr<foundation::ScanObject>>()>;

  // The clock: the system's, moved by the install setting
  // "servicemanager"/"ClockOffset" (seconds; tests set it).
  static Clock configuredClock();
  // Every stored scan of the scans domain.
  static std::vector<std::shared_ptr<foundation::ScanObject>> storedScans();

  ScanScheduler(platform::RunLoop& loop, Clock clock, Load load, Launch launch);
  ~ScanScheduler();
  // Reads the scans and follows their changes.
  void start();
  // Reads the stored scans again (their change was announced); they apply
  // on the loop once read.
  void reload();

  // Whether the schedule starts a scan in the local minute of `moment`.
  static bool isDue(const foundation::ScanSchedule& schedule, std::time_t moment);

 private:
  void tick();
  void armTimer();
  void loaded(std::optional<std::vector<std::shared_ptr<foundation::ScanObject>>> scans);

  platform::RunLoop& loop_;
  Clock clock_;
  Load load_;
  Launch launch_;
  std::vector<std::shared_ptr<foundation::ScanObject>> scans_;
  std::optional<std::time_t> lastMinute_;
  platform::Timer timer_;
  std::vector<platform::ObserverToken> observers_;
  bool loaded_ = false;
  bool loading_ = false;
  bool reloadAgain_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // Last: destroyed first, so a read in progress ends before the rest goes.
  platform::SerialQueue reader_{"com.quarix.servicemanager.scans"};
};

}  // namespace servicemanager
