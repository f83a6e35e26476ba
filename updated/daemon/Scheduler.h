#pragma once

#include <functional>
#include <optional>

#include "platform/network/NetworkState.h"
#include "platform/runloop/RunLoop.h"
#include "updated/daemon/Preferences.h"

namespace refresh {

// Seconds since 1 January 2001 (the platform's absolute time scale).
using AbsoluteTime = double;
inline constexpr double kAbsoluteTimeOffset = 978307200.0;  // Unix seconds of that date
// A date a timer never reaches in practice (about the year 2098).
inline constexpr AbsoluteTime kFarFuture = 3061152000.0;

AbsoluteTime absoluteNow(const platform::Clock& clock);
// When the machine started, on the absolute time scale; nothing when unknown.
std::optional<AbsoluteTime> systemBootTime();

// What the scheduler asks of the status server and the worker.
class SchedulerHost {
 public:
  virtual ~SchedulerHost() = default;
  // Marks an update as running; false while one runs.
  virtual bool startUpdate() = 0;
  // The time of the last status change.
  virtual AbsoluteTime statusTime() = 0;
  // Hands a job of that mode to the worker.
  virtual void postJob(int mode) = 0;
};

// When the daemon updates by itself: an interval after the last status
// change, and once at start-up or when the network comes up. Two timers and a
// network watch on the main loop; main thread only.
class Scheduler {
 public:
  using BootTime = std::function<std::optional<AbsoluteTime>()>;
  Scheduler(platform::RunLoop& loop, platform::NetworkState& network, const UpdatePreferences& prefs,
            SchedulerHost& host, BootTime bootTime = systemBootTime);

  void init();
  void destroy();
  void enable(bool keep);
  void start();
  void disable();
  void update();
  // A change of the network state.
  void networkChanged();

  bool enabled() const { return enabled_; }
  bool first() const { return first_; }
  // The dates the timers are set to.
  AbsoluteTime timerDate() const { return timerDate_; }
  AbsoluteTime startupDate() const { return startupDate_; }

 private:
  void setFireDate(platform::Timer& timer, AbsoluteTime& date, AbsoluteTime when, void (Scheduler::*fired)());
  void timerFired();
  void startupFired();

  platform::RunLoop& loop_;
  platform::NetworkState& network_;
  const UpdatePreferences& prefs_;
  SchedulerHost& host_;
  BootTime bootTime_;
  platform::Timer timer_;
  platform::Timer startup_;
  AbsoluteTime timerDate_ = kFarFuture;
  AbsoluteTime startupDate_ = kFarFuture;
  platform::NetworkStateWatch watch_;
  bool enabled_ = false;
  bool first_ = true;
};

}  // namespace refresh
