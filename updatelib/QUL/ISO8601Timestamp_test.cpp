/*
 * Tests timestamps mainly through their text form: parsing, what is left in the stream, padding,
 * wide input, ordering and the current time. Since the text shows all six numbers and the UTC
 * mark, comparing two texts compares whole timestamps.
 */
#include "updatelib/QUL/ISO8601Timestamp.h"

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>

namespace {

using utils::ISO8601Timestamp;

std::string text_of(const ISO8601Timestamp& stamp) {
  std::ostringstream out;
  EXPECT_TRUE(stamp.ToStream(out));
  return out.str();
}

TEST(ISO8601Timestamp, Parsing) {
  // An offset such as "+01:00" does not fail the parse. It is left unread and the time counts as
  // not UTC.
  const struct {
    const char* text;
    bool ok;
    ISO8601Timestamp expected;
  } cases[] = {
      {"2015-03-07T09:05:01Z", true, {2015, 3, 7, 9, 5, 1, true}},
      {"2015-03-07T09:05:01", true, {2015, 3, 7, 9, 5, 1, false}},
      {"2015/03/07 09.05.01", true, {2015, 3, 7, 9, 5, 1, false}},
      {"2015-03-07T09:05:01+01:00", true, {2015, 3, 7, 9, 5, 1, false}},
      {"2015-03-07", false, {2015, 3, 7, 0, 0, 0, false}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ISO8601Timestamp stamp;
    EXPECT_EQ(stamp.FromString(c.text), c.ok);
    // After a failure only the return value is checked, not the fields that may already have been
    // filled.
    if (!c.ok) continue;
    EXPECT_EQ(text_of(stamp), text_of(c.expected));
    EXPECT_EQ(stamp.utc, c.expected.utc);
  }
}

TEST(ISO8601Timestamp, AnythingAfterTheSecondsOtherThanZStaysUnread) {
  std::istringstream in("2015-03-07T09:05:01+01");
  ISO8601Timestamp stamp;
  ASSERT_TRUE(stamp.FromStream(in));
  // The '+' was only peeked at, so the caller can still read it.
  EXPECT_EQ(in.get(), '+');

  std::istringstream zulu("2015-03-07T09:05:01Zrest");
  ASSERT_TRUE(stamp.FromStream(zulu));
  EXPECT_TRUE(stamp.utc);
  // The 'Z' is consumed, so reading goes on with the text after it.
  EXPECT_EQ(zulu.get(), 'r');
}

TEST(ISO8601Timestamp, WritingPadsEveryField) {
  // The year 99 is padded to four digits, the other fields to two.
  const ISO8601Timestamp early{99, 1, 2, 3, 4, 5, true};
  EXPECT_EQ(text_of(early), "0099-01-02T03:04:05Z");
  const ISO8601Timestamp local{2015, 12, 31, 23, 59, 58, false};
  EXPECT_EQ(text_of(local), "2015-12-31T23:59:58");

  std::ostringstream out;
  early.ToStream(out);
  EXPECT_EQ(out.fill(), '0');
}

TEST(ISO8601Timestamp, WideTextIsReadByteForByte) {
  ISO8601Timestamp stamp;
  ASSERT_TRUE(stamp.FromWstring(L"2020-02-29T12:00:00Z"));
  EXPECT_EQ(text_of(stamp), "2020-02-29T12:00:00Z");
}

TEST(ISO8601Timestamp, OrderIgnoresTheUtcFlag) {
  const ISO8601Timestamp utc{2015, 3, 7, 9, 5, 1, true};
  const ISO8601Timestamp local{2015, 3, 7, 9, 5, 1, false};
  // Neither is less than the other, so the two count as equivalent in an ordering.
  EXPECT_FALSE(utc < local);
  EXPECT_FALSE(local < utc);

  // Each field outweighs all that follow it.
  const ISO8601Timestamp later[] = {{2016, 1, 1, 0, 0, 0, false}, {2015, 4, 1, 0, 0, 0, false},
                                    {2015, 3, 8, 0, 0, 0, false}, {2015, 3, 7, 10, 0, 0, false},
                                    {2015, 3, 7, 9, 6, 0, false}, {2015, 3, 7, 9, 5, 2, false}};
  for (const auto& l : later) {
    EXPECT_TRUE(local < l) << text_of(l);
    EXPECT_FALSE(l < local) << text_of(l);
  }
}

TEST(ISO8601Timestamp, CurrentTimeRoundTripsThroughText) {
  ISO8601Timestamp now;
  ASSERT_TRUE(now.FromGMTime());
  EXPECT_TRUE(now.utc);
  // The clock is read again after the timestamp was taken, so the upper bound holds even if the
  // year changes in between.
  const std::time_t clock = std::time(nullptr);
  std::tm broken{};
  gmtime_r(&clock, &broken);
  EXPECT_GE(now.year, 2020);
  EXPECT_LE(now.year, broken.tm_year + 1900);

  ISO8601Timestamp back;
  ASSERT_TRUE(back.FromString(text_of(now)));
  EXPECT_EQ(text_of(back), text_of(now));
  EXPECT_TRUE(back.utc);
}

}  // namespace
