/*
 * Checks the conversion between ISO date-time texts, epoch seconds and file times, and the
 * process-wide country code. The parsing tests work on texts alone and do not depend on the time
 * zone. The file tests do, so their fixture sets a fixed zone before each test and has the C
 * library reload the earlier one afterwards.
 */
#include <gtest/gtest.h>

#include <boost/date_time/gregorian/gregorian.hpp>
#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem.hpp>
#include <ctime>
#include <fstream>
#include <stdexcept>

#include "testing/testkit/SandboxRoot.h"
#include "updatelib/QUL/TextConversion.h"
#include "updatelib/bramble/retailer/bramble_system.h"
#include "updatelib/bramble/retailer/countrycode.h"

namespace {

TEST(BrambleTime, EpochSecondsOfIsoTexts) {
  // The row ending in 58.5 lies 1.5 seconds before the epoch and gives -1. 2147483648 is one more
  // than a signed 32-bit number can hold. The last row has no seconds field: midnight of that day
  // is 951782400, and 12:30 adds 45000.
  const struct {
    const wchar_t* text;
    std::int64_t seconds;
  } cases[] = {
      {L"1970-01-01T00:00:10", 10},           {L"1970-01-01T00:00:00", 0},
      {L"1969-12-31T23:59:59", -1},           {L"1970-01-01T00:00:01.9", 1},  // truncated toward zero
      {L"1969-12-31T23:59:58.5", -1},         {L"2015-03-07T09:05:01", 1425719101},
      {L"2038-01-19T03:14:08", 2147483648LL},  // beyond 32 bits, not wrapped
      {L"2000-02-29T12:30", 951827400},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::int64_t>(bramble_system::epoch_time_from_iso_extended(c.text)), c.seconds)
        << utils::WideToNarrow(c.text);
  }
}

TEST(BrambleTime, TextWithoutTIsRefused) {
  try {
    bramble_system::epoch_time_from_iso_extended(L"2000-01-01");
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Date time not in POSIX extended string format: 2000-01-01");
  }
}

TEST(BrambleTime, BadDatesAndTimesPassBoostErrorsOn) {
  // In turn: a month past 12, a day that even a leap year's February lacks, letters in the year,
  // and letters in the hour. The exception types may differ, so any will do here.
  for (const char* text :
       {"2000-13-01T00:00:00", "2000-02-30T00:00:00", "abcd-01-01T00:00:00", "2000-01-01Tab:00:00"}) {
    EXPECT_ANY_THROW(bramble_system::time_from_iso_extended_string(text)) << text;
  }
  EXPECT_THROW(bramble_system::time_from_iso_extended_string("2000-13-01T00:00:00"), std::out_of_range);
  EXPECT_EQ(bramble_system::time_from_iso_extended_string("2015-03-07T09:05:01"),
            boost::posix_time::ptime(boost::gregorian::date(2015, 3, 7),
                                     boost::posix_time::time_duration(9, 5, 1)));
}

// Runs the body with the local time zone set to two hours east of UTC.
class BrambleFileTime : public ::testing::Test {
 protected:
  // Runs after the members are built, so TZ is already set when the C library reads it.
  void SetUp() override { tzset(); }

  // Declared first so it runs last: the C library re-reads the restored zone.
  struct ZoneReload {
    ~ZoneReload() { tzset(); }
  } reload_;
  // In a POSIX TZ value the offset is what must be added to local time to reach UTC, so -2 means
  // two hours east.
  testkit::ScopedEnv zone_{"TZ", "XST-2"};
  testkit::TempDir tmp_;
};

TEST_F(BrambleFileTime, SetReadsUtcAndGetWritesLocalTime) {
  const std::string file = tmp_.path().string() + "/f";
  std::ofstream(file) << "x";
  const std::wstring wide = utils::NarrowToWide(file);

  bramble_system::set_file_time(wide, L"2015-03-07T07:05:01");
  // Checked through Boost as plain seconds, which no time zone affects; the next check reads the
  // same moment as local time, 07:05:01 plus two hours.
  EXPECT_EQ(boost::filesystem::last_write_time(file), 1425711901);
  EXPECT_EQ(bramble_system::get_file_time(wide), L"2015-03-07T09:05:01");

  // Years are not padded, every other field has two digits.
  bramble_system::set_file_time(wide, L"2001-01-01T00:00:00");
  EXPECT_EQ(bramble_system::get_file_time(wide), L"2001-01-01T02:00:00");
}

TEST_F(BrambleFileTime, MissingFileAndBadTime) {
  const std::wstring missing = utils::NarrowToWide(tmp_.path().string() + "/missing");
  EXPECT_THROW(bramble_system::get_file_time(missing), boost::filesystem::filesystem_error);
  // The time text is valid here, so the exception can only come from the missing file.
  EXPECT_THROW(bramble_system::set_file_time(missing, L"2015-03-07T07:05:01"),
               boost::filesystem::filesystem_error);

  const std::string file = tmp_.path().string() + "/f";
  std::ofstream(file) << "x";
  // Here the file exists and the text lacks its T, so parsing fails.
  EXPECT_THROW(bramble_system::set_file_time(utils::NarrowToWide(file), L"2015-03-07"), std::runtime_error);
}

TEST(BrambleCountryCode, DefaultsToUkAndCanBeSet) {
  auto& code = bramble::countrycode::Instance();
  EXPECT_EQ(&code, &bramble::countrycode::Instance());
  // A copy of the name, so the later set cannot change it. The instance outlives this test, which
  // is why the old value is put back at the end; a failed EXPECT does not stop the test before
  // that.
  const std::wstring before = code.name();
  EXPECT_EQ(before, L"uk");
  code.set(L"de");
  EXPECT_EQ(bramble::countrycode::Instance().name(), L"de");
  code.set(before);
}

}  // namespace
