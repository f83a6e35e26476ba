/*
 * Runs the string tests and conversions over tables of inputs, one table per group of related
 * functions. Each row holds an input and the answers expected from several predicates, so that one
 * string shows where they differ, as blank text does for the empty and white-space tests.
 * Non-ASCII input is written as escaped UTF-8 bytes, which keeps it independent of the source
 * encoding.
 */
#include "foundation/extensions/StringExtensions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {
using namespace foundation::NSStringExtensions;

struct PredicateCase {
  // Owns its text so that a row can hold null as well as an empty string, two inputs the tests
  // must be able to tell apart.
  std::optional<std::string> input;
  bool nilOrEmpty, nilOrWhiteSpace, boolValue;
};

TEST(StringExtensions, NilEmptyBlankAndBooleanValue) {
  const PredicateCase cases[] = {
      {std::nullopt, true, true, false},
      {"", true, true, false},
      {" \n\t", false, true, false},
      {"\xC2\xA0\xE2\x80\xA8", false, true, false},  // no-break space, line separator
      {" a ", false, false, false},
      {"true", false, false, true},
      {"On", false, false, true},
      {"yes", false, false, true},
      {"1", false, false, true},
      {"2", false, false, false},
      {"off", false, false, false},
      {"NO", false, false, false},
      {" yes", false, false, false},
  };
  for (const auto& c : cases) {
    // The view points into the row, which outlives the loop body. Null has to be carried over by
    // hand, as an optional string does not convert to an optional view.
    std::optional<std::string_view> s = c.input ? std::optional<std::string_view>(*c.input) : std::nullopt;
    SCOPED_TRACE(c.input.value_or("<nil>"));
    EXPECT_EQ(isNilOrEmpty(s), c.nilOrEmpty);
    EXPECT_EQ(isNilOrWhiteSpace(s), c.nilOrWhiteSpace);
    EXPECT_EQ(boolValueFor(s), c.boolValue);
  }
}

TEST(StringExtensions, BooleanWords) {
  for (const char* word : {"true", "FALSE", "Yes", "no", "ON", "Off", "1", "0"}) {
    EXPECT_TRUE(isBoolean(word)) << word;
  }
  // These must fail as whole words: "y" is no abbreviation, "truee" is not matched by its start,
  // and " true" is not trimmed.
  for (const char* word : {"", " ", "2", "y", "truee", " true"}) EXPECT_FALSE(isBoolean(word)) << word;
}

TEST(StringExtensions, UnsignedLongLongValue) {
  // Parsing stops at the first byte that is not an ASCII digit, so "-5" ends at the sign and gives
  // 0. The largest 64-bit value must come back exact, and the longer number beside it gives the
  // same result by saturating.
  const std::pair<const char*, uint64_t> cases[] = {
      {"  42abc", 42},
      {"abc", 0},
      {"", 0},
      {"\n 7", 7},
      {"-5", 0},
      {"18446744073709551615", 18446744073709551615ULL},
      {"99999999999999999999999", 18446744073709551615ULL},  // saturates
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(unsignedLongLongValue(text), value) << text;
}

// The four flags are separate because the classes overlap: "0123" is decimal, hexadecimal and
// alphanumeric, while Arabic-Indic digits are decimal but not hexadecimal.
struct CharacterCase {
  const char* input;
  bool decimal, hex, alnum, md5;
};

TEST(StringExtensions, CharacterClasses) {
  const CharacterCase cases[] = {
      {"", false, false, true, false},
      {" ", false, false, false, false},
      {"0123", true, true, true, false},
      {"\xD9\xA3\xD9\xA4", true, false, true, false},  // Arabic-Indic 3 and 4
      {"12a", false, true, true, false},
      {"abcdefABCDEF", false, true, true, false},
      {"g", false, false, true, false},
      {"caf\xC3\xA9", false, false, true, false},
      {"a b", false, false, false, false},
      {"a-b", false, false, false, false},
      {"0123456789abcdef0123456789ABCDEF", false, true, true, true},
      {"0123456789abcdef0123456789ABCDE", false, true, true, false},    // 31
      {"0123456789abcdef0123456789ABCDEF0", false, true, true, false},  // 33
      {"0123456789abcdef0123456789ABCDEg", false, false, true, false},
  };
  // The last rows vary a valid 32-character string by one: a character fewer, a character more, or
  // one "g" in place of a digit. Only the exact length with hexadecimal digits alone passes as
  // MD5.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(isDecimalDigits(c.input), c.decimal);
    EXPECT_EQ(isHexadecimalCharacters(c.input), c.hex);
    EXPECT_EQ(isAlphaNumeric(c.input), c.alnum);
    EXPECT_EQ(isMD5String(c.input), c.md5);
  }
}

TEST(StringExtensions, CaseInsensitiveComparisons) {
  EXPECT_TRUE(isCaseInsensitiveEqualToString("Quarix", "qUARIX"));
  // ASCII folding would leave the accented letters different, so this pair shows that whole code
  // points are folded.
  EXPECT_TRUE(isCaseInsensitiveEqualToString("\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"));  // ÉTÉ / été
  EXPECT_FALSE(isCaseInsensitiveEqualToString("abc", "abcd"));

  EXPECT_TRUE(hasPrefixCaseInsensitiveSearch("/Library/Logs", "/library"));
  EXPECT_FALSE(hasPrefixCaseInsensitiveSearch("/Library/Logs", ""));
  // A prefix longer than the string must be refused by the length test and not read past the end;
  // the suffix case "st" against "list" checks the same.
  EXPECT_FALSE(hasPrefixCaseInsensitiveSearch("ab", "abc"));
  EXPECT_TRUE(hasSuffixCaseInsensitiveSearch("report.PLIST", ".plist"));
  EXPECT_FALSE(hasSuffixCaseInsensitiveSearch("report.plist", ""));
  EXPECT_FALSE(hasSuffixCaseInsensitiveSearch("st", "list"));
}

TEST(StringExtensions, Sha256HashIsLowerCaseHex) {
  // FIPS 180-2 test message "abc".
  EXPECT_EQ(sha256Hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Empty input still has a digest, so it must not be confused with the empty string that signals
  // failure.
  EXPECT_EQ(sha256Hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(StringExtensions, MalformedUtf8IsNotWhiteSpace) {
  // The two bytes begin a three-byte character that never ends. Blank sequences such as the line
  // separator start with the same bytes, so an incomplete one must not be taken for white space.
  EXPECT_FALSE(isNilOrWhiteSpace(std::string_view("\xE2\x80", 2)));
  EXPECT_FALSE(isAlphaNumeric("\xFF"));
}

}  // namespace
