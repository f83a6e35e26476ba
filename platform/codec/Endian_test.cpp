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
      {0x8001, 2, {0x80, 0x01}},
      {0x123456, 3, {0x12, 0x34, 0x56}},
      {0xDEADBEEF, 4, {0xDE, 0xAD, 0xBE, 0xEF}},
      {0x8000000001, 5, {0x80, 0x00, 0x00, 0x00, 0x01}},
      {0x0A0B0C0D0E0F, 6, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}},
      {0xF1F2F3F4F5F6F7, 7, {0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7}},
      {0x0102030405060708, 8, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {0xFFFFFFFFFFFFFFFF, 8, std::vector<std::uint8_t>(8, 0xFF)},
  };
  // Each case's bytes are exactly `width` long, so a load that reads past
  // them shows under AddressSanitizer.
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
  // A value wider than its field keeps its low bytes, at every width.
  for (std::size_t width = 1; width < 8; ++width) {
    const std::uint64_t low = 0x8877665544332211ull & ((std::uint64_t(1) << (8 * width)) - 1);
    std::vector<std::uint8_t> field(width);
    storeBigEndian(field.data(), 0x8877665544332211ull, width);
    EXPECT_EQ(loadBigEndian(field.data(), width), low) << width;
    storeLittleEndian(field.data(), 0x8877665544332211ull, width);
    EXPECT_EQ(loadLittleEndian(field.data(), width), low) << width;
  }
}

}  // namespace
}  // namespace platform
