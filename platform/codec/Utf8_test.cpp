/*
 * Checks the UTF-8 functions against tables of byte sequences: decoding, replacement, cut tails,
 * encoding, UTF-16 in both directions, XML filtering, Latin-1 and the ASCII check. Expected texts
 * are joined from literals and kR, a std::string copy of the replacement bytes that can be used
 * with +.
 */
#include "platform/codec/Utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

const std::string kR(kReplacementUtf8);

TEST(Utf8Codec, DecodesWellFormedSequencesAndOneByteOfAnythingElse) {
  struct Case {
    const char* name;
    std::string text;
    char32_t codePoint;
    int length;
    Utf8Status status;
  };
  const Case cases[] = {
      {"ascii", "A", U'A', 1, Utf8Status::ok},
      {"two bytes", "\xC3\xA9", 0xE9, 2, Utf8Status::ok},
      {"three bytes", "\xE2\x82\xAC", 0x20AC, 3, Utf8Status::ok},
      {"four bytes", "\xF0\x9F\x98\x80", 0x1F600, 4, Utf8Status::ok},
      {"largest", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, Utf8Status::ok},
      {"stray continuation", "\x80", 0xFFFD, 1, Utf8Status::illegal},
      {"overlong NUL", "\xC0\x80", 0xFFFD, 1, Utf8Status::illegal},
      {"overlong slash", "\xE0\x80\xAF", 0xFFFD, 1, Utf8Status::illegal},
      {"surrogate", "\xED\xA0\x80", 0xFFFD, 1, Utf8Status::illegal},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0xFFFD, 1, Utf8Status::illegal},
      {"no lead", "\xFF", 0xFFFD, 1, Utf8Status::illegal},
      {"bad continuation", "\xE2\x41\x41", 0xFFFD, 1, Utf8Status::illegal},
      {"cut two", "\xC3", 0xFFFD, 1, Utf8Status::truncated},
      {"cut four", "\xF0\x9F\x98", 0xFFFD, 1, Utf8Status::truncated},
      {"cut and bad", "\xE0\x80", 0xFFFD, 1, Utf8Status::illegal},
  };
  for (const auto& c : cases) {
    const Utf8Sequence s = decodeUtf8(c.text, 0);
    EXPECT_EQ(s.codePoint, c.codePoint) << c.name;
    EXPECT_EQ(s.length, c.length) << c.name;
    EXPECT_EQ(s.status, c.status) << c.name;
    // An ok row holds exactly one sequence, so the whole text is well-formed just when this first
    // decode succeeds.
    EXPECT_EQ(isWellFormedUtf8(c.text), c.status == Utf8Status::ok) << c.name;
  }
}

TEST(Utf8Codec, EveryBadByteIsReplacedOnceWithTheCallersChoice) {
  // The literal is split because "\xFF" followed directly by b would be read as one longer hex
  // escape.
  EXPECT_EQ(wellFormedUtf8("a\xFF"
                           "b\xC3\xA9"),
            "a" + kR + "b\xC3\xA9");
  // E0 refuses 80 as its second byte, and 80 and AF begin nothing, so three bytes give three
  // replacements, not one.
  EXPECT_EQ(wellFormedUtf8("\xE0\x80\xAF"), kR + kR + kR);
  EXPECT_EQ(wellFormedUtf8("\xC0\xAF!", "?"), "?" "?!");
  // The explicit length keeps the final NUL in the text; as plain ASCII it passes unchanged.
  EXPECT_EQ(wellFormedUtf8(std::string("nul\0", 4)), std::string("nul\0", 4));
}

TEST(Utf8Codec, TruncatedTailIsOnlyWhatMoreBytesCouldComplete) {
  EXPECT_EQ(truncatedUtf8Tail("ab"), 0u);
  EXPECT_EQ(truncatedUtf8Tail("a\xC3"), 1u);
  EXPECT_EQ(truncatedUtf8Tail("a\xF0\x9F\x98"), 3u);
  // The lead of the complete sequence lies four bytes back, outside the scan, so the result is 0
  // without any decoding.
  EXPECT_EQ(truncatedUtf8Tail("a\xF0\x9F\x98\x80"), 0u);
  EXPECT_EQ(truncatedUtf8Tail("a\xE0\x80"), 0u) << "never well-formed, whatever follows";
  EXPECT_EQ(truncatedUtf8Tail("\x80\x80\x80"), 0u);
}

TEST(Utf8Codec, EncodingWritesReplacementsForWhatUtf8CannotHold) {
  EXPECT_EQ(
      [] {
        std::string s;
        appendUtf8(s, U'A');
        appendUtf8(s, 0xE9);
        appendUtf8(s, 0x1F600);
        return s;
      }(),
      "A\xC3\xA9\xF0\x9F\x98\x80");
  // The first and last surrogate, and the first value past U+10FFFF.
  for (char32_t bad : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    std::string s;
    appendUtf8(s, bad);
    EXPECT_EQ(s, kR) << std::hex << static_cast<std::uint32_t>(bad);
  }
}

TEST(Utf8Codec, Utf16UnitsAsThePlatformCountsThem) {
  struct Case {
    std::string utf8;
    std::u16string units;
    std::string back;  // what the units give as UTF-8
  };
  const std::vector<Case> cases = {
      {"", u"", ""},
      {"p\xC3\xA4ss", u"p\u00E4ss", "p\xC3\xA4ss"},
      {"\xE2\x82\xAC", u"\u20AC", "\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},  // beyond the basic plane: two units
      {"a\xFF"
       "b",
       u"a\uFFFDb", "a" + kR + "b"},
      {"\xC3", u"\uFFFD", kR},                                // cut sequence
      {"\xC0\xAF", u"\uFFFD\uFFFD", kR + kR},                 // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", kR + kR + kR},  // encoded surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.units) << c.utf8;
    // Compared with c.back, not c.utf8: a bad byte has become U+FFFD, which comes back as three
    // bytes.
    EXPECT_EQ(utf16ToUtf8(c.units), c.back) << c.utf8;
  }
  // The x is not a low surrogate, so it is not consumed with the high one and is written in its
  // turn.
  EXPECT_EQ(utf16ToUtf8(u"\xD83Dx"), kR + "x") << "unpaired high surrogate";
  EXPECT_EQ(utf16ToUtf8(u"x\xDE00"), "x" + kR) << "unpaired low surrogate";
}

TEST(Utf8Codec, XmlSafeTextReplacesWhatXmlCannotHold) {
  // DEL (7F) stays, as the filter takes only control characters below 0x20; each three-byte
  // noncharacter gives a single replacement.
  EXPECT_EQ(xmlSafeText("tab\t lf\n cr\r ctl\x01\x1f del\x7f nonchar\xEF\xBF\xBF\xEF\xBF\xBE end"),
            "tab\t lf\n cr\r ctl" + kR + kR + " del\x7f nonchar" + kR + kR + " end");
}

TEST(Utf8Codec, Latin1BytesBecomeTheirCodePoints) {
  // FC becomes 0xC0 | 3 = C3 and 0x80 | 0x3C = BC. 7F is the last value that stays one byte, 80
  // the first that takes two.
  EXPECT_EQ(latin1ToUtf8("f\xFCr \xA0\x7F\x80 a"), "f\xC3\xBCr \xC2\xA0\x7F\xC2\x80 a");
  EXPECT_EQ(latin1ToUtf8(""), "");
}

// The check reads whole and half words that overlap at the ends: a byte
// above 0x7F at any place of any length up to a few words is seen.
TEST(Utf8Codec, AsciiIsSeenAtEveryPlaceOfEveryLength) {
  EXPECT_TRUE(isAscii(""));
  // These lengths reach all three branches of isAscii: single bytes below 4, two half words from 4
  // to 7, whole words from 8. At 25 it reads words at 0, 8 and 16, then an overlapping one at 17.
  for (std::size_t length = 1; length <= 25; ++length) {
    const std::string plain(length, 'a');
    EXPECT_TRUE(isAscii(plain)) << length;
    for (std::size_t at = 0; at < length; ++at) {
      std::string high = plain;
      high[at] = '\x80';
      EXPECT_FALSE(isAscii(high)) << length << " " << at;
    }
  }
}

}  // namespace
}  // namespace platform
