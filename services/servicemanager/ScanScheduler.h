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

namespace servicemanager {

// Starts stored scans on their schedules: every scan whose schedule is
// enabled starts at each of its times on each of its days, in local time.
// The stored scans are read from the scans domain at the start and again at
// each of its changes; the clock is looked at every minute (and a few minutes
// missed by a late timer are made up, never a time missed while the machine
// was off).
//
// Threads: everything on the loop given.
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
  // Reads the stored scans again (their change was announced).
  void reload();

  // Whether the schedule starts a scan in the local minute of `moment`.
  static bool isDue(const foundation::ScanSchedule& schedule, std::time_t moment);

 private:
  void tick();
  void armTimer();

  platform::RunLoop& loop_;
  Clock clock_;
  Load load_;
  Launch launch_;
  std::vector<std::shared_ptr<foundation::ScanObject>> scans_;
  std::optional<std::time_t> lastMinute_;
  platform::Timer timer_;
  std::vector<platform::ObserverToken> observers_;
  bool loaded_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace servicemanager
