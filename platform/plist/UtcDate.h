#pragma once

#include <cstdint>

namespace platform::plist {

// A moment of the proleptic Gregorian calendar in UTC, to the second.
struct UtcFields {
  std::int64_t year = 2001;
  unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Dates property lists carry: from 0001-01-01T00:00:00Z up to, not
// including, 10000-01-01T00:00:00Z, in seconds since the reference date.
inline constexpr double kEarliestDate = -63113904000.0;
inline constexpr double kEndOfDates = 252423993600.0;
inline bool isWithinDateRange(double seconds) { return seconds >= kEarliestDate && seconds < kEndOfDates; }

// Whole seconds since the reference date and back; no time zone is involved.
UtcFields utcFields(std::int64_t secondsSinceReferenceDate);
std::int64_t secondsSinceReferenceDate(const UtcFields& fields);
// Days of a month (1-12) of a year.
unsigned daysInMonth(std::int64_t year, unsigned month);

}  // namespace platform::plist
