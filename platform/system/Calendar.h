#pragma once

#include <ctime>
#include <optional>
#include <string>

// The local calendar: local time parts of a moment and the moment of local
// parts. The time zone is the process's, taken from TZ at every call (so a
// test may set TZ).
namespace platform {

struct LocalTimeParts {
  int year = 1970;
  int month = 1;  // 1..12
  int day = 1;    // 1..31
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = 0;     // 1 = Sunday .. 7 = Saturday, as the platform's calendar counts
  int yearDay = 0;     // 1..366
  long gmtOffset = 0;  // seconds east of UTC in effect at that moment
  bool daylightSaving = false;
};

// Local parts of a moment (seconds since the epoch).
LocalTimeParts localTime(std::time_t moment);

// The moment of local parts (year, month, day, hour, minute, second are read;
// out-of-range values are normalised as mktime does, e.g. day 32). In a
// daylight-saving change, the time zone decides. Nothing when out of range.
std::optional<std::time_t> makeLocalTime(const LocalTimeParts& parts);

// Day of the week of a moment, 1 = Sunday .. 7 = Saturday.
int dayOfWeek(std::time_t moment);

// The moment as the platform's date formatter writes it in the full date and
// time styles, in English: "Tuesday, May 7, 2024 at 3:04:05 PM CEST" (the
// time zone by its abbreviation, which is what this system knows of it).
std::string fullStyleDateTime(std::time_t moment);
// The same in the long date and time styles: "May 7, 2024 at 3:04:05 PM CEST".
std::string longStyleDateTime(std::time_t moment);

}  // namespace platform
