/*
 * Runs formatString over a table of formats like those of translated messages, then over formats
 * that ask for arguments the caller did not give.
 */
#include "platform/text/Format.h"

#include <gtest/gtest.h>

using platform::text::formatString;

namespace {

TEST(FormatString, PlaceholdersOfTheLocalisedTables) {
  // Each case holds the format, its arguments and the expected text. 10.25 with one decimal gives
  // "10.2" because the value is an exact tie, which the C library rounds to the even digit.
  const std::vector<std::tuple<std::string, std::vector<platform::text::FormatArgument>, std::string>> cases = {
      {"Checking %@ server…", {std::string("primary")}, "Checking primary server…"},
      {"%1$@ file server %2$s", {std::string("primary"), std::string("http://s")}, "primary file server http://s"},
      {"%2$s then %1$@", {std::string("a"), std::string("b")}, "b then a"},
      {"Downloading %1$d of %2$d files", {std::int64_t{3}, std::int64_t{7}}, "Downloading 3 of 7 files"},
      {"%d threats have been detected", {std::int64_t{2}}, "2 threats have been detected"},
      {"%ld files with detections", {std::int64_t{12}}, "12 files with detections"},
      {"Downloaded: %1$2.1f of %2$2.1f%3$@", {1.5, 10.25, std::string("K")}, "Downloaded: 1.5 of 10.2K"},
      {"%1$@: %2$d %3$@ %4$d %5$d:%6$02d",
       {std::string("Last checked"), std::int64_t{5}, std::string("May"), std::int64_t{2024}, std::int64_t{9},
        std::int64_t{7}},
       "Last checked: 5 May 2024 9:07"},
      {"100%% sure, %@", {std::string("yes")}, "100% sure, yes"},
      {"a %@ b", {std::int64_t{42}}, "a 42 b"},
      {"trailing %", {}, "trailing %"},
      {"no placeholder", {std::string("unused")}, "no placeholder"},
  };
  for (const auto& [format, arguments, expected] : cases) EXPECT_EQ(formatString(format, arguments), expected) << format;
}

// A table asking for more than the caller gives never reads past the
// arguments: the placeholders without one stay as written.
TEST(FormatString, MorePlaceholdersThanArgumentsStayAsWritten) {
  // The sequence reaches indexes 1 and 2, past the single argument, so those two placeholders are
  // copied from the format.
  EXPECT_EQ(formatString("%@ and %@ and %d", {std::string("one")}), "one and %@ and %d");
  // A missing third argument does not disturb the placeholder for the first.
  EXPECT_EQ(formatString("%3$@ %1$@", {std::string("x")}), "%3$@ x");
  EXPECT_EQ(formatString("%s %02d", {}), "%s %02d");
  // Position 0 is not accepted as a position, so "%" is written as plain text and the rest follows
  // it.
  EXPECT_EQ(formatString("%0$@", {std::string("x")}), "%0$@");  // no argument 0
}

}  // namespace
