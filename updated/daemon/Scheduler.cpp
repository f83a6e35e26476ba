/*
 * Works out when the daemon updates by itself and keeps two single-shot timers set to those dates.
 * A timer that is off is set to kFarFuture rather than removed. When one fires, the host is asked
 * to mark an update as running; if it agrees, a job of mode 1 (schedule) or 2 (start-up) is
 * posted, otherwise the schedule is armed again.
 */
#include "updated/daemon/Scheduler.h"

#include <algorithm>
#include <chrono>

#include "platform/system/ProcessInfo.h"
#include "updated/daemon/NetworkKeys.h"

namespace refresh {

namespace {
// No scheduled or start-up update in the first five minutes of the system.
constexpr double kBootFloor = 300;
// Used when the interval has already run out, so the update starts soon but not at once.
constexpr double kOverdueDelay = 90;
constexpr double kStartupDelay = 60;
}  // namespace

AbsoluteTime absoluteNow(const platform::Clock& clock) {
  const auto since = clock.wallNow().time_since_epoch();
  return std::chrono::duration<double>(since).count() - kAbsoluteTimeOffset;
}

std::optional<AbsoluteTime> systemBootTime() {
  const std::optional<int64_t> boot = platform::bootTime();
  if (!boot) return std::nullopt;
  return static_cast<double>(*boot) - kAbsoluteTimeOffset;
}

Scheduler::Scheduler(platform::RunLoop& loop, platform::NetworkState& network, const UpdatePreferences& prefs,
                     SchedulerHost& host, BootTime bootTime)
    : loop_(loop), network_(network), prefs_(prefs), host_(host), bootTime_(std::move(bootTime)) {}

void Scheduler::init() {
  watch_ = network_.watch(networkKeys(), loop_, [this](const std::vector<std::string>&) { networkChanged(); });
  setFireDate(timer_, timerDate_, kFarFuture, &Scheduler::timerFired);
  setFireDate(startup_, startupDate_, kFarFuture, &Scheduler::startupFired);
}

void Scheduler::destroy() {
  watch_.cancel();
  timer_.invalidate();
  startup_.invalidate();
}

// Moves the date up to the boot floor and records the moved date. With the system up for 100
// seconds, a date 90 seconds ahead becomes 200 seconds ahead (300 - 100). A date already past
// gives a delay of 0.
void Scheduler::setFireDate(platform::Timer& timer, AbsoluteTime& date, AbsoluteTime when,
                            void (Scheduler::*fired)()) {
  if (const std::optional<AbsoluteTime> boot = bootTime_()) when = std::max(when, *boot + kBootFloor);
  date = when;
  const platform::Clock& clock = *loop_.clock();
  const double delay = std::clamp(when - absoluteNow(clock), 0.0, kFarFuture);
  const auto at = clock.now() + std::chrono::duration_cast<platform::Clock::duration>(
                                    std::chrono::duration<double>(delay));
  timer = loop_.addTimerAt(at, platform::Clock::duration::zero(), false, [this, fired] { (this->*fired)(); });
}

// Arms the interval timer. The first-update mark can only be cleared here, not set again: passing
// true leaves it as it is.
void Scheduler::enable(bool keep) {
  enabled_ = true;
  if (first_) first_ = keep;
  const FRPreferences& p = prefs_.get();
  AbsoluteTime next = kFarFuture;
  if (p.interval != 0 && p.active) {
    const AbsoluteTime last = host_.statusTime();
    const AbsoluteTime now = absoluteNow(*loop_.clock());
    const double period = p.interval * 60;
    // A last status later than now, as after the clock was set back, would push the next run too
    // far away, so the interval counts from now.
    if (last > now) {
      next = now + period;
    } else {
      next = last + period;
      if (now > next) next = now + kOverdueDelay;
    }
  }
  setFireDate(timer_, timerDate_, next, &Scheduler::timerFired);
}

// While the start-up update is pending, only its timer is set and enabled_ stays unchanged.
void Scheduler::start() {
  if (first_ && prefs_.get().updateOnConnection) {
    setFireDate(startup_, startupDate_, absoluteNow(*loop_.clock()) + kStartupDelay, &Scheduler::startupFired);
  } else {
    enable(first_);
  }
}

void Scheduler::disable() {
  setFireDate(timer_, timerDate_, kFarFuture, &Scheduler::timerFired);
  setFireDate(startup_, startupDate_, kFarFuture, &Scheduler::startupFired);
  enabled_ = false;
}

void Scheduler::update() {
  if (enabled_) enable(first_);
}

void Scheduler::networkChanged() {
  if (enabled_) start();
}

void Scheduler::timerFired() {
  if (host_.startUpdate()) {
    host_.postJob(1);
  } else {
    enable(true);
  }
}

void Scheduler::startupFired() {
  // The preference may have been switched off since the timer was set.
  if (!prefs_.get().updateOnConnection) return;
  if (host_.startUpdate()) {
    host_.postJob(2);
  } else {
    enable(true);
  }
}

}  // namespace refresh
