/*
 * Checks both conversions against literal units and bytes, including malformed input in each
 * direction. One table drives UTF-8 to units and back, and a second test feeds in unpaired
 * surrogates, which the first conversion cannot produce.
 */
#include "configd/credentialcoder/Utf16.h"

#include <gtest/gtest.h>

#include <vector>

namespace credentialcoder {
namespace {

// The third field is separate because replaced bytes do not return: a lone C3 comes back as the
// three bytes of U+FFFD.
struct Case {
  std::string utf8;
  std::u16string units;
  std::string back;  // what the units give as UTF-8
};

TEST(Utf16Test, TextsBecomeUnitsAsThePlatformCountsThem) {
  // The literal after FF is split because b is a hex digit and would be taken into the escape.
  const std::vector<Case> cases = {
      {"", u"", ""},
      {"user:pw", u"user:pw", "user:pw"},
      {"p\xC3\xA4ss", u"p\u00E4ss", "p\xC3\xA4ss"},
      {"\xE2\x82\xAC", u"\u20AC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // beyond the BMP: two units
      {"a\xFF"
       "b",
       u"a\uFFFDb",
       "a\xEF\xBF\xBD"
       "b"},                                                                            // not UTF-8
      {"\xC3", u"\uFFFD", "\xEF\xBF\xBD"},                                              // cut sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},                        // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.units) << c.utf8;
    EXPECT_EQ(utf16ToUtf8(c.units), c.back) << c.utf8;
  }
}

TEST(Utf16Test, UnpairedSurrogatesBecomeReplacementCharacters) {
  EXPECT_EQ(utf16ToUtf8(u"\xD83Dx"), "\xEF\xBF\xBDx");
  EXPECT_EQ(utf16ToUtf8(u"x\xDE00"), "x\xEF\xBF\xBD");
  // A zero unit is ordinary text and must give one zero byte, not an empty string.
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, u'\0')), std::string(1, '\0'));
}

}  // namespace
}  // namespace credentialcoder
