/*
 * Converts between moments and calendar fields through the C library, shifting its numbering to
 * the calendar's on the way out and back again on the way in. Each conversion calls tzset first,
 * because localtime_r need not look at TZ itself. The styled texts fill a tm of their own, since
 * they need the zone's abbreviation, which LocalTimeParts does not carry.
 */
#include "platform/system/Calendar.h"

#include <cstdio>

namespace platform {

LocalTimeParts localTime(std::time_t moment) {
  ::tzset();  // TZ may have changed since the last call
  std::tm tm{};
  LocalTimeParts parts;
  // On failure the defaults go back, with weekday 0, which no real day has, so dayOfWeek answers 0
  // as well.
  if (localtime_r(&moment, &tm) == nullptr) return parts;
  parts.year = tm.tm_year + 1900;
  parts.month = tm.tm_mon + 1;
  parts.day = tm.tm_mday;
  parts.hour = tm.tm_hour;
  parts.minute = tm.tm_min;
  parts.second = tm.tm_sec;
  // tm counts from 0 for Sunday, so a Tuesday, 2 there, becomes 3.
  parts.weekday = tm.tm_wday + 1;
  parts.yearDay = tm.tm_yday + 1;
  parts.gmtOffset = tm.tm_gmtoff;
  parts.daylightSaving = tm.tm_isdst > 0;
  return parts;
}

std::optional<std::time_t> makeLocalTime(const LocalTimeParts& parts) {
  ::tzset();
  std::tm tm{};
  tm.tm_year = parts.year - 1900;
  tm.tm_mon = parts.month - 1;
  tm.tm_mday = parts.day;
  tm.tm_hour = parts.hour;
  tm.tm_min = parts.minute;
  tm.tm_sec = parts.second;
  // A negative value makes mktime work out from the zone's rules whether daylight saving applies;
  // the parts' own gmtOffset and daylightSaving are not read.
  tm.tm_isdst = -1;
  // mktime answers -1 both for failure and for one second before the epoch;
  // tm_wday stays untouched only on failure.
  tm.tm_wday = -1;
  std::time_t result = std::mktime(&tm);
  if (result == static_cast<std::time_t>(-1) && tm.tm_wday == -1) return std::nullopt;
  return result;
}

int dayOfWeek(std::time_t moment) { return localTime(moment).weekday; }

namespace {

// The English date formatter's styles; `weekday` adds the full style's day name.
std::string styledDateTime(std::time_t moment, bool weekday) {
  static constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                              "Thursday", "Friday", "Saturday"};
  static constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                            "May",       "June",     "July",     "August",
                                            "September", "October",  "November", "December"};
  ::tzset();
  std::tm tm{};
  if (localtime_r(&moment, &tm) == nullptr) return {};
  // Hours 0 and 12 both show as 12, while 15 becomes 3.
  const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
  char text[160];
  std::snprintf(text, sizeof text, "%s%s%s %d, %d at %d:%02d:%02d %s %s", weekday ? kWeekdays[tm.tm_wday % 7] : "",
                weekday ? ", " : "", kMonths[tm.tm_mon % 12], tm.tm_mday, tm.tm_year + 1900, hour12, tm.tm_min,
                tm.tm_sec, tm.tm_hour < 12 ? "AM" : "PM", tm.tm_zone ? tm.tm_zone : "GMT");
  return text;
}

}  // namespace

std::string fullStyleDateTime(std::time_t moment) { return styledDateTime(moment, true); }

std::string longStyleDateTime(std::time_t moment) { return styledDateTime(moment, false); }

}  // namespace platform
