/*
 * Drives the throttle with times passed in by hand, so no test sleeps or depends on the real
 * clock. Each call's answer shows whether the path was suppressed, and the order test also reads
 * the stored entries. Times go forward within each test, as the throttle's front-to-back expiry
 * expects.
 */
#include "scanserver/reportthrottle/QMEReportThrottle.h"

#include <gtest/gtest.h>

namespace {

// Offsets from a fixed base of 1000 s keep the deadlines easy to work out.
platform::Date at(double seconds) { return platform::Date{1000.0 + seconds}; }

TEST(ReportThrottle, APathKeptComingUpWithinTheTimeOutIsReportedOnce) {
  QMEReportThrottle throttle;
  EXPECT_EQ(throttle.timeout(), 2.0);
  EXPECT_TRUE(throttle.shouldReport("/a", at(0)));
  EXPECT_FALSE(throttle.shouldReport("/a", at(1.9)));
  EXPECT_FALSE(throttle.shouldReport("/a", at(3.8)));  // the deadline moved on with the last call
  // The call at 3.8 moved the deadline to 5.8, so 5.9 is past it.
  EXPECT_TRUE(throttle.shouldReport("/a", at(5.9)));
}

TEST(ReportThrottle, ACallAtExactlyTheDeadlineIsStillSuppressed) {
  QMEReportThrottle throttle(2.0);
  EXPECT_TRUE(throttle.shouldReport("/a", at(0)));
  EXPECT_FALSE(throttle.shouldReport("/a", at(2.0)));
  EXPECT_FALSE(throttle.shouldReport("/a", at(4.0)));
  // The suppressed calls moved the deadline from 2.0 to 4.0 and then to 6.0.
  EXPECT_TRUE(throttle.shouldReport("/a", at(6.0001)));
}

TEST(ReportThrottle, PathsDoNotInfluenceEachOtherAndStayInDeadlineOrder) {
  QMEReportThrottle throttle;
  EXPECT_TRUE(throttle.shouldReport("/a", at(0)));
  EXPECT_TRUE(throttle.shouldReport("/b", at(0.5)));
  EXPECT_FALSE(throttle.shouldReport("/a", at(1.0)));  // renewed: now after /b
  ASSERT_EQ(throttle.contents().size(), 2u);
  EXPECT_EQ(throttle.contents()[0].path(), "/b");
  EXPECT_EQ(throttle.contents()[1].path(), "/a");
  EXPECT_EQ(throttle.contents()[1].deadline(), at(3.0));

  // /b expires at 2.5, /a at 3.0: only /b has gone at 2.7.
  EXPECT_TRUE(throttle.shouldReport("/b", at(2.7)));
  // Still before the deadline of 3.0; this call moves it to 4.8.
  EXPECT_FALSE(throttle.shouldReport("/a", at(2.8)));
  EXPECT_TRUE(throttle.shouldReport("/c", at(2.9)));
  // Expired entries leave from the front.
  EXPECT_TRUE(throttle.shouldReport("/d", at(100)));
  // The deadlines 4.7, 4.8 and 4.9 of /b, /a and /c have all passed at 100.
  ASSERT_EQ(throttle.contents().size(), 1u);
  EXPECT_EQ(throttle.contents()[0].path(), "/d");
}

TEST(ReportThrottle, EntriesExpireOnlyAfterTheirDeadline) {
  const timeAndString entry = timeAndString::initWithPath("/a", at(2));
  EXPECT_FALSE(entry.isExpired(at(1.999)));
  EXPECT_FALSE(entry.isExpired(at(2)));
  EXPECT_TRUE(entry.isExpired(at(2.001)));
  EXPECT_TRUE(entry.isEqualToString("/a"));
  EXPECT_FALSE(entry.isEqualToString("/A"));
}

}  // namespace
