#include "foundation/diaglog/LocalClock.h"

#include <cstdint>

#include "platform/core/Mutex.h"

namespace diaglog {

namespace {

// 1970-01-01 in the calendar's own count of seconds (from 2001-01-01).
constexpr std::int64_t kUnixEpochFromReference = -978307200;

platform::Mutex g_clockLock;  // around every localtime_r of the log

// The offset of the minute last converted on this thread. Offsets change
// on whole minutes in every zone in use.
struct ZoneMinute {
  std::int64_t minute = INT64_MIN;
  long offset = 0;
};
thread_local ZoneMinute t_zone;

std::int64_t minute_of(time_t seconds) {
  const std::int64_t s = seconds;
  return s >= 0 ? s / 60 : -((-s + 59) / 60);
}

}  // namespace

tm local_time_with_zone(time_t seconds) {
  tm local{};
  platform::MutexLock guard(g_clockLock);
  localtime_r(&seconds, &local);
  return local;
}

platform::plist::UtcFields local_moment(time_t seconds) {
  const std::int64_t minute = minute_of(seconds);
  if (t_zone.minute != minute) t_zone = ZoneMinute{minute, local_time_with_zone(seconds).tm_gmtoff};
  return platform::plist::utcFields(std::int64_t(seconds) + t_zone.offset + kUnixEpochFromReference);
}

void hold_clock_for_fork() QX_NO_THREAD_SAFETY_ANALYSIS { g_clockLock.lock(); }

void release_clock_after_fork() QX_NO_THREAD_SAFETY_ANALYSIS { g_clockLock.unlock(); }

}  // namespace diaglog
