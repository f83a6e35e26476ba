/*
 * Checks the check value in three ways: against recorded numbers, against the same result built by
 * hand from the bare cipher, and against itself when the bytes arrive in other portions.
 * check_value runs the whole sequence of init, buffer and finalise on a fresh state. enciphered
 * and high_half repeat one cipher step and the final read without the qpmaa functions, so the
 * chaining rule is tested independently of them.
 */
#include "updatelib/Checksums/qpmaa.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

std::uint32_t check_value(std::string_view data, std::string_view key = qpmaa_library_key) {
  qpmaa_state state;
  qpmaa_init(state, key);
  qpmaa_buffer(state, data.data(), data.size());
  return qpmaa_finalise32(state);
}

// The cipher block after enciphering `block` once under the key.
std::array<std::uint8_t, 8> enciphered(std::array<std::uint8_t, 8> block, std::string_view key) {
  credentialcoder::qpa_context context;
  credentialcoder::qpa_init(context, key);
  // The block is loaded after the key schedule is made, so whatever qpa_init leaves in it does not
  // matter.
  std::memcpy(context.block, block.data(), 8);
  credentialcoder::qpa_crypt(context, credentialcoder::qpa_encipher);
  std::memcpy(block.data(), context.block, 8);
  return block;
}

std::uint32_t high_half(const std::array<std::uint8_t, 8>& b) {
  // Each byte is widened to 32 bits before its shift; as a plain int, a byte of 0x80 or more
  // shifted by 24 would reach the sign bit.
  return std::uint32_t{b[4]} | std::uint32_t{b[5]} << 8 | std::uint32_t{b[6]} << 16 |
         std::uint32_t{b[7]} << 24;
}

// Recorded check values depend on the key and the cipher: they must not move.
TEST(QpmaaTest, KnownValuesUnderTheLibraryKey) {
  EXPECT_EQ(check_value("The quick brown fox jumps over the lazy dog"), 1652649658u);
  EXPECT_EQ(check_value(std::string(4096, '\0')), 668170199u);
}

TEST(QpmaaTest, NothingMixedInGivesZero) {
  qpmaa_state state;
  qpmaa_init(state, qpmaa_library_key);
  // With no byte pending the zero block is not enciphered, so its upper half is read as it stands.
  EXPECT_EQ(qpmaa_finalise32(state), 0u);
}

TEST(QpmaaTest, WholeBlocksAreNotEncipheredAgainAndPartialOnesKeepThePreviousBlock) {
  const std::string_view key = "ABCDEFGH";
  const std::array<std::uint8_t, 8> first = enciphered({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, key);
  EXPECT_EQ(check_value("abcdefgh", key), high_half(first));

  // Three more bytes are XORed into the previous cipher block, whose other
  // positions stay, and that block is enciphered once more.
  std::array<std::uint8_t, 8> pending = first;
  // Eight bytes brought the count back to 0, so x, y and z land on positions 0 to 2.
  pending[0] ^= 'x';
  pending[1] ^= 'y';
  pending[2] ^= 'z';
  EXPECT_EQ(check_value("abcdefghxyz", key), high_half(enciphered(pending, key)));
}

TEST(QpmaaTest, BufferAndByteFormsAgreeForEveryLengthAndSplit) {
  std::string data;
  // The cast keeps the low eight bits: i = 7 gives 270, stored as 14.
  for (int i = 0; i < 41; ++i) data += static_cast<char>(i * 37 + 11);
  for (std::size_t length = 0; length <= data.size(); ++length) {
    const std::string_view piece(data.data(), length);
    qpmaa_state bytes;
    qpmaa_init(bytes, qpmaa_library_key);
    for (char c : piece) qpmaa_byte(bytes, static_cast<std::uint8_t>(c));

    qpmaa_state split;  // two buffers, split anywhere
    qpmaa_init(split, qpmaa_library_key);
    // At length 41 the pieces are 13 and 28 bytes, so the second call starts with five bytes
    // pending.
    qpmaa_buffer(split, piece.data(), length / 3);
    qpmaa_buffer(split, piece.data() + length / 3, length - length / 3);

    const std::uint32_t expected = check_value(piece);
    EXPECT_EQ(qpmaa_finalise32(bytes), expected) << length;
    EXPECT_EQ(qpmaa_finalise32(split), expected) << length;
  }
}

TEST(QpmaaTest, KeyAndEveryByteChangeTheValue) {
  const std::string data = "payload of a decoded file";
  EXPECT_NE(check_value(data, "ABCDEFGH"), check_value(data, "ABCDEFGI"));
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::string changed = data;
    changed[i] ^= 0x01;
    EXPECT_NE(check_value(changed), check_value(data)) << i;
  }
}

TEST(QpmaaTest, SixtyFourBitFormsReadTheBlockLittleEndian) {
  qpmaa_state state;
  qpmaa_init(state, "ABCDEFGH");
  qpmaa_buffer(state, "abc", 3);  // pending, not enciphered by finalise64
  std::uint64_t value = 0;
  qpmaa_finalise64(state, &value);
  EXPECT_EQ(value, 0x636261u);

  // finalise64 left the state unchanged, so the block still holds the unenciphered abc here.
  const std::array<std::uint8_t, 8> thrice =
      enciphered(enciphered(enciphered({'a', 'b', 'c', 0, 0, 0, 0, 0}, "ABCDEFGH"), "ABCDEFGH"), "ABCDEFGH");
  std::uint64_t expected = 0;
  for (int i = 7; i >= 0; --i) expected = expected << 8 | thrice[i];
  std::uint64_t out = 0;
  EXPECT_EQ(qpmaa_finalise2(state, &out), expected);
  EXPECT_EQ(out, expected);
}

}  // namespace
