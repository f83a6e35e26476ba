/*
 * Tests the byte-per-character conversions, including bytes above 0x7F and wide characters that do
 * not fit in a byte, and the decimal text of integers.
 */
#include "updatelib/QUL/TextConversion.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

TEST(TextConversion, EveryByteRoundTripsThroughWideAndBack) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  const std::wstring wide = utils::NarrowToWide(bytes);
  // Zero is among the bytes, so this also shows that conversion does not end at a null character.
  ASSERT_EQ(wide.size(), 256u);
  for (int b = 0; b < 256; ++b) {
    // Signed widening: 0x80..0xFF become -128..-1.
    EXPECT_EQ(static_cast<long>(wide[b]), b < 128 ? b : b - 256) << "byte " << b;
  }
  EXPECT_EQ(utils::WideToNarrow(wide), bytes);
}

TEST(TextConversion, Utf8BytesTravelByteForByte) {
  const std::string utf8 = "\xC3\xA9";
  // Two wide characters result, not one 'é': 0xC3 is 195 - 256 = -61 and 0xA9 is 169 - 256 = -87.
  const std::wstring wide = utils::NarrowToWide(utf8);
  ASSERT_EQ(wide.size(), 2u);
  EXPECT_EQ(wide[0], -61);
  EXPECT_EQ(wide[1], -87);
  EXPECT_EQ(utils::WideToNarrow(wide), utf8);
}

TEST(TextConversion, NarrowingKeepsOnlyTheLowByte) {
  // U+0141 loses its upper byte and becomes 0x41, the letter 'A'.
  const struct {
    wchar_t wide;
    unsigned char narrow;
  } cases[] = {{L'\u0141', 0x41},
               {L'\u00FF', 0xFF},
               {static_cast<wchar_t>(0x12345678), 0x78},
               {L'\0', 0x00},
               {static_cast<wchar_t>(-1), 0xFF}};
  for (const auto& c : cases) {
    const std::string narrow = utils::WideToNarrow(std::wstring(1, c.wide));
    ASSERT_EQ(narrow.size(), 1u);
    EXPECT_EQ(static_cast<unsigned char>(narrow[0]), c.narrow) << std::hex << static_cast<long>(c.wide);
  }
  // Wide text from outside the byte range does not survive a round trip.
  EXPECT_NE(utils::NarrowToWide(utils::WideToNarrow(L"\u00E9")), L"\u00E9");
}

TEST(TextConversion, IntToString) {
  const struct {
    std::int32_t value;
    // The smallest value is included because its magnitude does not fit in a signed 32-bit
    // integer.
    const char* text;
  } cases[] = {{-12, "-12"}, {0, "0"}, {7, "7"}, {INT32_MAX, "2147483647"}, {INT32_MIN, "-2147483648"}};
  for (const auto& c : cases) EXPECT_EQ(utils::IntToString(c.value), c.text);
}

}  // namespace
