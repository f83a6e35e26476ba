/*
 * Checks the JSON conversions against exact expected text and by reading that text back. The cases
 * cover number kinds and key order, the one-way mapping of data and dates to strings, replacement
 * of what JSON cannot carry, refusal of malformed or too deeply nested input, and date parsing at
 * its edges.
 */
#include "platform/json/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform::json {
namespace {

TEST(Json, ScalarsAndContainersMapToTheirJsonKinds) {
  // The keys are deliberately not in alphabetical order, so a sorting container would fail the
  // text comparison.
  Value v = Dictionary{{"z", Value()},
                       {"b", true},
                       {"i", -5},
                       {"u", std::numeric_limits<std::uint64_t>::max()},
                       {"r", 0.5},
                       {"s", "t\xC3\xA9xt \"q\""},
                       {"a", Array{1, Array{}, Dictionary{}}}};
  EXPECT_EQ(toJsonText(v),
            "{\"z\":null,\"b\":true,\"i\":-5,\"u\":18446744073709551615,\"r\":0.5,"
            "\"s\":\"t\xC3\xA9xt \\\"q\\\"\",\"a\":[1,[],{}]}");
  auto back = fromJsonText(toJsonText(v));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v);
  EXPECT_EQ(back->find("u")->kind(), Value::Kind::Unsigned) << "above INT64_MAX stays unsigned";
  EXPECT_EQ(back->find("i")->kind(), Value::Kind::Integer);
  EXPECT_EQ(fromJsonText("7")->kind(), Value::Kind::Integer)
      << "small non-negative numbers are plain integers";
  EXPECT_EQ(back->find("b")->kind(), Value::Kind::Bool);
  EXPECT_EQ(back->dictionaryValue().keys(), v.dictionaryValue().keys()) << "order kept";
}

TEST(Json, DataBecomesBase64AndDatesBecomeIsoText) {
  // Date{0} counts from 2001 while fromUnixTime counts from 1970. Four data bytes make one full
  // base64 group and one padded group, and -1.5 needs rounding down to the second before.
  Value v = Dictionary{{"data", Data{'a', 'b', 'c', 'd'}},
                       {"empty", Data{}},
                       {"date", Date{0}},
                       {"fraction", Date::fromUnixTime(1714566600.25)},
                       {"before 1970", Date::fromUnixTime(-1.5)},
                       {"uid", Uid{3}}};
  EXPECT_EQ(toJsonText(v),
            R"({"data":"YWJjZA==","empty":"","date":"2001-01-01T00:00:00Z",)"
            R"("fraction":"2024-05-01T12:30:00.250Z","before 1970":"1969-12-31T23:59:58.500Z",)"
            R"("uid":{"CF$UID":3}})");
  // They come back as text: JSON has no type that says otherwise.
  auto back = fromJsonText(toJsonText(v));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back->find("data"), Value("YWJjZA=="));
  EXPECT_EQ(*back->find("date"), Value("2001-01-01T00:00:00Z"));
}

TEST(Json, NonFiniteRealsBecomeNullAndBadUtf8IsReplaced) {
  // The string literal is split because "\xFFb" would read the b as a third hex digit.
  Value v = Array{std::nan(""), std::numeric_limits<double>::infinity(),
                  std::string("a\xFF"
                              "b")};
  EXPECT_EQ(toJsonText(v),
            "[null,null,\"a\xEF\xBF\xBD"
            "b\"]");
}

TEST(Json, IndentedTextAndInvalidInput) {
  EXPECT_EQ(toJsonText(Dictionary{{"k", Array{1}}}, 2), "{\n  \"k\": [\n    1\n  ]\n}");
  // Among these are a trailing comma, single quotes, a cut-off keyword, a missing colon and a
  // second value after the first.
  for (const char* bad : {"", "{", "[1,]", "{'k': 1}", "tru", "{\"k\" 1}", "1 2"}) {
    EXPECT_FALSE(fromJsonText(bad)) << bad;
  }
  // An exponent makes the number a float, so 1.5e2 equals the real 150.0 and not an Integer.
  EXPECT_EQ(*fromJsonText(" [1.5e2, \"x\", null] "), Value(Array{150.0, "x", Value()}));
  // Hostile nesting is refused instead of recursing without bound.
  EXPECT_TRUE(fromJsonText(std::string(500, '[') + std::string(500, ']')));
  // Well-formed JSON, so the parser accepts it and the refusal comes from the depth check; the 500
  // levels above stay below that limit.
  EXPECT_FALSE(fromJsonText(std::string(100000, '[') + std::string(100000, ']')));
  // Unordered nlohmann values convert too.
  EXPECT_EQ(fromJson(nlohmann::json{{"a", 1}}), Value(Dictionary{{"a", 1}}));
}

TEST(Json, IsoDatesParseWithOffsetsAndFractions) {
  struct Case {
    const char* text;
    double unix;
  };
  // The 14:30 and 10:00 entries name the same instant, 12:30 UTC, through offsets of opposite
  // sign, one without its colon. The last entry has a space for the T and a lowercase z.
  const Case good[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"2001-01-01T00:00:00Z", 978307200},
      {"2024-05-01T12:30:00.250Z", 1714566600.25},
      {"2024-05-01T14:30:00+02:00", 1714566600},
      {"2024-05-01T10:00:00-0230", 1714566600},
      {"2024-02-29 00:00:00z", 1709164800},
  };
  for (const auto& c : good) {
    auto d = parseIsoDate(c.text);
    ASSERT_TRUE(d) << c.text;
    // Fractions are summed digit by digit in floating point, so exact equality is not demanded.
    EXPECT_NEAR(d->unixTime(), c.unix, 1e-6) << c.text;
  }
  // Covers a missing time, a missing zone, month 13, days their month lacks, hour 24, a point
  // without digits, trailing text and a two-digit year.
  for (const char* bad : {"", "2024-05-01", "2024-05-01T12:30:00", "2024-13-01T00:00:00Z",
                          "2023-02-29T00:00:00Z", "2024-04-31T00:00:00Z", "2024-05-01T24:00:00Z",
                          "2024-05-01T12:30:00.Z", "2024-05-01T12:30:00Zjunk", "24-05-01T12:30:00Z"}) {
    EXPECT_FALSE(parseIsoDate(bad)) << bad;
  }
  // Whole milliseconds: rounding never produces a 60th second.
  EXPECT_EQ(isoDateText(Date::fromUnixTime(59.9999)), "1970-01-01T00:01:00Z");
  // The parsed fraction may be slightly off .999; rounding to whole milliseconds restores it.
  EXPECT_EQ(isoDateText(*parseIsoDate("2030-12-31T23:59:59.999Z")), "2030-12-31T23:59:59.999Z");
}

}  // namespace
}  // namespace platform::json
