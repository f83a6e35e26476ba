/*
 * Checks the text of formatted log lines byte for byte, the refusal of lines that do not fit, the
 * replacement of invalid UTF-8 and the local time behind the stamps. The line tests go through one
 * helper with a fixed time and program name, and most replace the stamp with "T" so that the zone
 * of the machine does not matter. The zone test changes TZ for the whole process and puts it back
 * at the end.
 */
#include "foundation/diaglog/LineFormat.h"
#include "foundation/diaglog/LocalClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <regex>
#include <string>
#include <vector>

namespace {

using diaglog::Bracket;

std::string format(const char* tag, uint32_t room, const char* fmt, ...) {
  std::vector<char> buf(room + 1, '\0');
  // 123456 microseconds are cut to .123, which the patterns below expect literally.
  timeval now{1700000000, 123456};
  va_list args;
  va_start(args, fmt);
  auto layout = diaglog::construct_buffer(buf.data(), room, now, Bracket{"prog", tag, false}, fmt, args);
  va_end(args);
  if (layout.length < 0) return "<does not fit>";
  // The length bounds the string because the final newline may have overwritten the terminating
  // zero.
  return std::string(buf.data(), size_t(layout.length));
}

// A stamp of any other shape stays in the text, so the comparison with "T" fails.
std::string stripStamps(const std::string& text) {
  return std::regex_replace(text, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.123)"), "T");
}

TEST(LineFormat, PrefixTagAndNewlines) {
  struct Case {
    const char* tag;
    const char* message;
    const char* expected;
  };
  // Only inner newlines repeat the prefix: "a\n\nb\n" has two, which gives three prefixes, and its
  // last newline adds none.
  const Case cases[] = {
      {"scan", "hello", "T [prog scan] hello\n"},
      {nullptr, "hello", "T [prog] hello\n"},
      {"", "hello", "T [prog] hello\n"},
      {"oas", "ends with newline\n", "T [prog oas] ends with newline\n"},
      {"oas", "two\nwords", "T [prog oas] two\nT [prog oas] words\n"},
      {"oas", "a\n\nb\n", "T [prog oas] a\nT [prog oas] \nT [prog oas] b\n"},
      {"oas", "", "T [prog oas] \n"},
  };
  for (const auto& c : cases) {
    std::string expected = c.expected;
    EXPECT_EQ(stripStamps(format(c.tag, 1024, "%s", c.message)), expected) << c.message;
  }
}

TEST(LineFormat, TimeStampIsAlways23Characters) {
  const std::string line = format("t", 256, "x");
  ASSERT_GE(line.size(), 23u);
  EXPECT_TRUE(std::regex_match(line.substr(0, 23), std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.123)")))
      << line;
  EXPECT_EQ(line.substr(23, 2), " [");
}

TEST(LineFormat, LineThatDoesNotFitIsRefusedWhole) {
  const std::string exact = format("t", 1024, "%s", "abc\ndef");
  // 74 bytes: two prefixes of 33 (23 for the stamp, 10 for " [prog t] "), 7 for the message and 1
  // for the added newline. One byte less must refuse the line, not shorten it.
  const uint32_t need = uint32_t(exact.size());
  EXPECT_EQ(format("t", need, "%s", "abc\ndef"), exact);
  EXPECT_EQ(format("t", need - 1, "%s", "abc\ndef"), "<does not fit>");
  EXPECT_EQ(format("t", 23, "x"), "<does not fit>");  // not even the stamp
  // Room for the message but not for the final newline.
  const std::string one = format("t", 1024, "x");
  // The line takes 35 bytes. With 34, one byte is left after the prefix, too little for "x" and
  // the zero vsnprintf adds.
  EXPECT_EQ(format("t", uint32_t(one.size()) - 1, "x"), "<does not fit>");
}

TEST(LineFormat, InvalidUtf8BecomesQuestionMarks) {
  EXPECT_EQ(diaglog::to_valid_utf8("plain"), "plain");
  EXPECT_EQ(diaglog::to_valid_utf8("caf\xc3\xa9"), "caf\xc3\xa9");
  EXPECT_EQ(diaglog::to_valid_utf8("a\xff"
                                   "b"),
            "a?b");
  EXPECT_EQ(diaglog::to_valid_utf8("\xc3"), "?");            // cut sequence
  // C0 cannot begin a valid sequence, so AF is left as a stray byte with its own mark. After ED,
  // A0 is out of range in the same way, hence three marks below.
  EXPECT_EQ(diaglog::to_valid_utf8("\xc0\xaf"), "??");       // overlong "/"
  EXPECT_EQ(diaglog::to_valid_utf8("\xed\xa0\x80"), "???");  // surrogate
  EXPECT_EQ(diaglog::to_valid_utf8("\xf0\x9f\x98\x80"), "\xf0\x9f\x98\x80");
}

}  // namespace

namespace {

// Stamps give the calendar time of the process's zone, as the C library
// would, in zones with summer time, half-hour offsets and around their changes.
TEST(LineFormat, StampsAreTheLocalTimeOfTheZone) {
  struct Case {
    const char* zone;
    time_t seconds;
  };
  // local_moment remembers its offset by minute and not by zone, so neighbouring cases with
  // different zones must lie in different minutes. The two around the start of summer time do as
  // well: 01:59:59 is followed by 03:00:00.
  const Case cases[] = {
      {"UTC0", 0},
      {"UTC0", 951782400},                                     // 2000-02-29, a leap day
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846799},              // the second before summer time
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800},              // its first second
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990800},              // back to winter time
      {"IST-5:30", 1700000123},                                // a half-hour offset
      {"NPT-5:45", 1700003456},                                // a quarter-hour one
      {"EST5EDT,M3.2.0,M11.1.0", -86400 * 365},                // before 1970
      {"<-03>3", 253402300799},                                // 9999-12-31 23:59:59 UTC
  };
  const char* saved = std::getenv("TZ");
  // Copied, since setenv may invalidate the pointer getenv returned.
  const std::string before = saved ? saved : "";
  // localtime_r need not look at TZ again by itself, so tzset follows each change.
  for (const Case& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    tm expected{};
    localtime_r(&c.seconds, &expected);
    const platform::plist::UtcFields got = diaglog::local_moment(c.seconds);
    SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.seconds));
    // tm counts years from 1900 and months from 0, the other side uses calendar numbers.
    EXPECT_EQ(got.year, expected.tm_year + 1900LL);
    EXPECT_EQ(got.month, unsigned(expected.tm_mon + 1));
    EXPECT_EQ(got.day, unsigned(expected.tm_mday));
    EXPECT_EQ(got.hour, unsigned(expected.tm_hour));
    EXPECT_EQ(got.minute, unsigned(expected.tm_min));
    EXPECT_EQ(got.second, unsigned(expected.tm_sec));
  }
  if (saved) {
    ::setenv("TZ", before.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
