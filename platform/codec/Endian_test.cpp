#include "platform/codec/Endian.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

struct EndianCase {
  std::uint64_t value;
  std::size_t width;
  std::vector<std::uint8_t> big;  // the little-endian form is its reverse
};

TEST(EndianCodec, EveryWidthInBothOrdersAndOnlyItsOwnBytes) {
  const EndianCase cases[] = {
      {0x00, 1, {0x00}},
      {0xFF, 1, {0xFF}},
      {0x1234, 2, {0x12, 0x34}},
      {0x123456, 3, {0x12, 0x34, 0x56}},
      {0xDEADBEEF, 4, {0xDE, 0xAD, 0xBE, 0xEF}},
      {0x0102030405060708, 8, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {0xFFFFFFFFFFFFFFFF, 8, std::vector<std::uint8_t>(8, 0xFF)},
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> little(c.big.rbegin(), c.big.rend());
    EXPECT_EQ(loadBigEndian(c.big.data(), c.width), c.value) << c.value;
    EXPECT_EQ(loadLittleEndian(little.data(), c.width), c.value) << c.value;

    // Stores write exactly `width` bytes, whatever the value holds beyond them.
    std::vector<std::uint8_t> out(c.width + 2, 0xAA);
    storeBigEndian(out.data() + 1, c.value, c.width);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1, out.end() - 1), c.big);
    EXPECT_EQ(out.front(), 0xAA);
    EXPECT_EQ(out.back(), 0xAA);
    storeLittleEndian(out.data() + 1, c.value, c.width);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin() + 1, out.end() - 1), little);

    std::vector<std::uint8_t> appended{0x99};
    appendBigEndian(appended, c.value, c.width);
    ASSERT_EQ(appended.size(), c.width + 1);
    EXPECT_EQ(std::vector<std::uint8_t>(appended.begin() + 1, appended.end()), c.big);
  }
  // A value wider than its field keeps its low bytes.
  std::uint8_t two[2];
  storeBigEndian(two, 0xABCDEF, 2);
  EXPECT_EQ(loadBigEndian(two, 2), 0xCDEFu);
  storeLittleEndian(two, 0xABCDEF, 2);
  EXPECT_EQ(loadLittleEndian(two, 2), 0xCDEFu);
}

}  // namespace
}  // namespace platform
