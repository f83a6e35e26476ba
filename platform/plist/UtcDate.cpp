/*
 * Converts between whole seconds counted from 2001-01-01T00:00:00Z and calendar fields, and gives
 * month lengths. Both conversions pass through a day number counted from 1970-01-01, shifted by
 * kReferenceDay, with the time of day handled apart.
 */
#include "platform/plist/UtcDate.h"

namespace platform::plist {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Days between 1970-01-01 and 2001-01-01.
constexpr std::int64_t kReferenceDay = 11323;

// Days since 1970-01-01 of a civil date, and back (Howard Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, so the leap day comes last and shifts no other month.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, UtcFields& out) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes out leap days before dividing: for an era's last day, 146096, plain division by 365
  // would give 400 instead of 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  out.day = doy - (153 * mp + 2) / 5 + 1;
  out.month = mp < 10 ? mp + 3 : mp - 9;
  out.year = static_cast<std::int64_t>(yoe) + era * 400 + (out.month <= 2);
}

}  // namespace

UtcFields utcFields(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  // Division truncates toward zero, so -1 gives day 0 and rest -1; borrowing a day makes that day
  // -1 and 86399, which is 23:59:59 on 2000-12-31.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  UtcFields out;
  civilFromDays(days + kReferenceDay, out);
  out.hour = static_cast<unsigned>(rest / 3600);
  out.minute = static_cast<unsigned>(rest / 60 % 60);
  out.second = static_cast<unsigned>(rest % 60);
  return out;
}

std::int64_t secondsSinceReferenceDate(const UtcFields& f) {
  return (daysFromCivil(f.year, f.month, f.day) - kReferenceDay) * kSecondsPerDay + f.hour * 3600 +
         f.minute * 60 + f.second;
}

unsigned daysInMonth(std::int64_t year, unsigned month) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Zero for a bad month leaves no day number valid.
  if (month < 1 || month > 12) return 0;
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

}  // namespace platform::plist
