/*
 * Checks the local calendar against fixed moments in several time zones, setting TZ for each test
 * through ScopedEnv. The table cases go from moment to parts and back again; a separate test feeds
 * in a day past the month's end and then changes the zone between two calls.
 */
#include "platform/system/Calendar.h"

#include <gtest/gtest.h>

#include <ostream>

#include "testing/testkit/SandboxRoot.h"

namespace {

// POSIX zone rules need no zone database on the machine.
constexpr const char* kNewYork = "EST5EDT,M3.2.0,M11.1.0";

struct LocalCase {
  const char* tz;
  std::time_t moment;
  int year, month, day, hour, minute, weekday;
  long offset;
  bool dst;
};

// Found by googletest when it prints a parameter, so a failing case shows its zone and moment
// instead of raw bytes.
void PrintTo(const LocalCase& c, std::ostream* os) { *os << c.tz << " @" << c.moment; }

class LocalTimeTest : public ::testing::TestWithParam<LocalCase> {};

// Seconds have no column in the table; the way back to the same moment covers them.
TEST_P(LocalTimeTest, PartsAndBack) {
  const auto& c = GetParam();
  testkit::ScopedEnv tz("TZ", c.tz);
  auto parts = platform::localTime(c.moment);
  EXPECT_EQ(parts.year, c.year);
  EXPECT_EQ(parts.month, c.month);
  EXPECT_EQ(parts.day, c.day);
  EXPECT_EQ(parts.hour, c.hour);
  EXPECT_EQ(parts.minute, c.minute);
  EXPECT_EQ(parts.weekday, c.weekday);
  EXPECT_EQ(platform::dayOfWeek(c.moment), c.weekday);
  EXPECT_EQ(parts.gmtOffset, c.offset);
  EXPECT_EQ(parts.daylightSaving, c.dst);
  EXPECT_EQ(platform::makeLocalTime(parts), c.moment);
}

// Moment -1 is the case where mktime's valid answer equals its failure value. In POSIX zone
// strings the sign counts west of UTC, so "CET-1" lies one hour east, an offset of 3600.
INSTANTIATE_TEST_SUITE_P(Zones, LocalTimeTest,
                         ::testing::Values(LocalCase{"UTC0", 0, 1970, 1, 1, 0, 0, 5, 0, false},
                                           LocalCase{kNewYork, 0, 1969, 12, 31, 19, 0, 4, -5 * 3600, false},
                                           LocalCase{"UTC0", -1, 1969, 12, 31, 23, 59, 4, 0, false},
                                           LocalCase{kNewYork, 1751371200, 2025, 7, 1, 8, 0, 3, -4 * 3600,
                                                     true},  // 12:00 UTC, summer
                                           LocalCase{"CET-1CEST,M3.5.0,M10.5.0/3", 1735689600, 2025, 1, 1, 1,
                                                     0, 4, 3600, false}));

TEST(CalendarTest, MakeLocalTimeNormalisesAndFollowsTz) {
  testkit::ScopedEnv tz("TZ", "UTC0");
  platform::LocalTimeParts parts;
  parts.year = 2024;
  parts.month = 1;
  parts.day = 32;  // February 1st
  parts.hour = 6;
  auto moment = platform::makeLocalTime(parts);
  ASSERT_TRUE(moment);
  EXPECT_EQ(*moment, 1706767200);
  EXPECT_EQ(platform::localTime(*moment).month, 2);
  testkit::ScopedEnv ny("TZ", kNewYork);
  // New York is on standard time in February, five hours behind UTC, so the same 6:00 comes 5 *
  // 3600 seconds later.
  EXPECT_EQ(platform::makeLocalTime(parts), 1706767200 + 5 * 3600);
}

}  // namespace
