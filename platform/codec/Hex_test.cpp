/*
 * Checks the hex codec on fixed bytes in both digit cases, on empty input and on malformed text.
 */
#include "platform/codec/Hex.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(HexCodec, EncodesInEitherCaseAndDecodesBoth) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x1F, 0xA0, 0xFF};
  EXPECT_EQ(hexEncode(bytes), "001fa0ff");
  EXPECT_EQ(hexEncode(bytes, HexCase::upper), "001FA0FF");
  EXPECT_EQ(hexDecode("001fa0ff"), bytes);
  EXPECT_EQ(hexDecode("001FA0fF"), bytes);
  EXPECT_EQ(hexEncode({}), "");
  EXPECT_EQ(hexDecode(""), std::vector<std::uint8_t>{});
  // Only "0g" and "0x00" reach the digit check; the other three fail on their odd length.
  for (const char* bad : {"0", "0g", "0x00", " 00", "00\n"}) EXPECT_FALSE(hexDecode(bad)) << bad;
}

}  // namespace
}  // namespace platform
