/*
 * Checks the run dates, the start of the week, the handling of out-of-range times and the printed
 * form of a schedule. The tests fix the time zone first and pass `now` explicitly where dates are
 * computed, so those results do not depend on the day of the run. Moments are built with local()
 * and compared as text in the same zone, which makes a wrong local hour visible at once.
 */
#include "foundation/scandefinition/ScanSchedule.h"

#include <gtest/gtest.h>

#include <ctime>

#include "platform/system/Calendar.h"
#include "testing/testkit/SandboxRoot.h"

namespace {
using foundation::ScanSchedule;
using foundation::ScanScheduleTime;
using platform::Date;

// A fixed time zone for one test.
class ScopedTimeZone {
 public:
  // The variable is set by the member initialiser before the body runs, so tzset() already sees
  // the new zone.
  explicit ScopedTimeZone(const char* zone) : env_("TZ", zone) { tzset(); }
  ~ScopedTimeZone() { tzset(); }

 private:
  testkit::ScopedEnv env_;
};

// Reads the parts in the zone now in force, so a ScopedTimeZone must exist before the call. The
// result is dereferenced directly; the arguments have to be a date that converts.
Date local(int year, int month, int day, int hour, int minute) {
  platform::LocalTimeParts parts;
  parts.year = year;
  parts.month = month;
  parts.day = day;
  parts.hour = hour;
  parts.minute = minute;
  return Date::fromUnixTime(static_cast<double>(*platform::makeLocalTime(parts)));
}

std::string text(Date date) {
  auto p = platform::localTime(static_cast<std::time_t>(date.unixTime()));
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute,
                p.second);
  return out;
}

// Starts from the default schedule, so weekdays not listed stay NO. The schedule also stays
// disabled, which does not matter to the date queries.
std::shared_ptr<ScanSchedule> schedule(std::initializer_list<const char*> days,
                                       std::initializer_list<std::pair<int, int>> times) {
  auto s = ScanSchedule::make();
  for (const char* day : days) s->days().set(day, true);
  for (auto [h, m] : times) s->times().push_back(ScanScheduleTime::make(h, m));
  return s;
}

// One row of the table: the expected next run and the full list, both as local text. `what` and
// `zone` only label a failure.
struct NextCase {
  const char* zone;
  const char* what;
  Date now;
  std::shared_ptr<ScanSchedule> schedule;
  std::string next;
  std::vector<std::string> all;
};

TEST(ScanSchedule, NextAndAllExecutionDatesInLocalTime) {
  const char* zones[] = {"Europe/Berlin", "America/New_York"};
  for (const char* zone : zones) {
    ScopedTimeZone tz(zone);
    // The table is built inside the loop because local() depends on the zone just set. The autumn
    // rows would show a fixed step of 168 hours: in Berlin, from Saturday 25 October 22:00 it
    // would land on 21:00 instead of 22:00. The rows run in both zones, so a row named for one
    // city is an ordinary week in the other.
    const NextCase cases[] = {
        {zone,
         "Wednesday, Monday and Friday",
         local(2025, 6, 11, 10, 0),
         schedule({"Monday", "Friday"}, {{9, 30}}),
         "2025-06-13 09:30:00",
         {"2025-06-13 09:30:00", "2025-06-16 09:30:00"}},
        {zone,
         "Saturday night, only Saturday earlier",
         local(2025, 6, 14, 23, 0),
         schedule({"Saturday"}, {{22, 0}}),
         "2025-06-21 22:00:00",
         {"2025-06-21 22:00:00"}},
        {zone,
         "two times, the later still ahead",
         local(2025, 6, 11, 10, 0),
         schedule({"Wednesday"}, {{8, 0}, {12, 15}}),
         "2025-06-11 12:15:00",
         {"2025-06-11 12:15:00", "2025-06-18 08:00:00"}},
        // Autumn change: the week ahead is an hour longer (Berlin 26 Oct, New York 2 Nov).
        {zone,
         "autumn change, Berlin",
         local(2025, 10, 25, 23, 0),
         schedule({"Saturday"}, {{22, 0}}),
         "2025-11-01 22:00:00",
         {"2025-11-01 22:00:00"}},
        {zone,
         "autumn change, New York",
         local(2025, 11, 1, 23, 0),
         schedule({"Saturday"}, {{22, 0}}),
         "2025-11-08 22:00:00",
         {"2025-11-08 22:00:00"}},
        // Spring change: an hour shorter (Berlin 30 Mar, New York 9 Mar).
        {zone,
         "spring change, Berlin",
         local(2025, 3, 26, 10, 0),
         schedule({"Monday"}, {{9, 30}}),
         "2025-03-31 09:30:00",
         {"2025-03-31 09:30:00"}},
        {zone,
         "spring change, New York",
         local(2025, 3, 5, 10, 0),
         schedule({"Monday", "Sunday"}, {{9, 30}}),
         "2025-03-09 09:30:00",
         {"2025-03-09 09:30:00", "2025-03-10 09:30:00"}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.zone) + ": " + c.what);
      auto next = c.schedule->nextExecutionDate(c.now);
      // Stops the test here, since the next line dereferences the result.
      ASSERT_TRUE(next);
      EXPECT_EQ(text(*next), c.next);
      std::vector<std::string> all;
      for (Date d : c.schedule->allExecutionDates(c.now)) all.push_back(text(d));
      EXPECT_EQ(all, c.all);
    }
  }
}

// Either half missing is enough: times without a day, or a day without times, yield no date.
TEST(ScanSchedule, NothingToRunWithoutDayOrTime) {
  ScopedTimeZone tz("Europe/Berlin");
  Date now = local(2025, 6, 11, 10, 0);
  EXPECT_FALSE(schedule({}, {{9, 30}})->nextExecutionDate(now));
  EXPECT_FALSE(schedule({"Monday"}, {})->nextExecutionDate(now));
  EXPECT_TRUE(schedule({"Monday"}, {})->allExecutionDates(now).empty());
  auto s = schedule({"Monday"}, {{9, 30}});
  s->days().set("Monday", "NO");  // read by its boolean value
  EXPECT_FALSE(s->nextExecutionDate(now));
}

TEST(ScanSchedule, BeginningOfWeekIsSundayMidnight) {
  ScopedTimeZone tz("Europe/Berlin");
  ScanSchedule s;
  // A day in midweek, the first minute of Sunday and the last minute of Saturday must all give the
  // same start.
  EXPECT_EQ(text(s.beginningOfWeek(local(2025, 6, 11, 10, 0))), "2025-06-08 00:00:00");
  EXPECT_EQ(text(s.beginningOfWeek(local(2025, 6, 8, 0, 0))), "2025-06-08 00:00:00");
  EXPECT_EQ(text(s.beginningOfWeek(local(2025, 6, 14, 23, 59))), "2025-06-08 00:00:00");
  // The week that holds the autumn change (Sunday 26 October).
  EXPECT_EQ(text(s.beginningOfWeek(local(2025, 10, 29, 12, 0))), "2025-10-26 00:00:00");
}

TEST(ScanScheduleTime, OutOfRangeReadsAsZero) {
  ScopedTimeZone tz("Europe/Berlin");
  EXPECT_EQ(ScanScheduleTime::make(25, 61)->description(), "00:00:00");
  EXPECT_EQ(ScanScheduleTime::make(7, 5)->description(), "07:05:00");
  // Hour and minute are reduced separately: 24 becomes 0 while the valid 30 is kept.
  EXPECT_EQ(ScanScheduleTime::make(24, 30)->description(), "00:30:00");
  ScanScheduleTime t;
  t.setTime(local(2025, 6, 11, 18, 45));
  EXPECT_EQ(t.hour(), 18u);
  EXPECT_EQ(t.minute(), 45u);
  // The date comes from the argument and the time from the object; the 03:04 of the argument is
  // dropped.
  EXPECT_EQ(text(*t.time(local(2025, 1, 2, 3, 4))), "2025-01-02 18:45:00");
}

TEST(ScanSchedule, DictionaryRepresentation) {
  // UTC makes the offset print as +0000, and Date{0} is the reference date, the start of 2001.
  ScopedTimeZone tz("UTC");
  ScanSchedule s;
  EXPECT_EQ(s.description(), "{scan schedule : disabled}");
  s.setScanScheduleEnabled(true);
  s.days().set("Tuesday", true);
  s.days().set("Friday", true);
  s.times().push_back(ScanScheduleTime::make(9, 30));
  s.times().push_back(ScanScheduleTime::make(21, 0));
  s.setScanLastScanned(Date{0});
  EXPECT_EQ(s.description(),
            "{scan schedule : enabled,\n days : [Tuesday, Friday],\n times : [09:30:00, 21:00:00],\n"
            " last scanned : 2001-01-01 00:00:00 +0000}");
}

}  // namespace
