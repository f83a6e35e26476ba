/*
 * Pins the qpa cipher's behaviour: a recorded block under a fixed key, round trips of random
 * blocks, the layout of the round keys, CBC chaining and the wiping of the context. Single-block
 * checks go through crypt, which sets up a new context on each call so that no state passes
 * between them. The tests of round keys, chaining and wiping hold a context of their own, because
 * what it keeps between calls is what they examine.
 */
#include "configd/credentialcoder/qpa.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <set>

namespace credentialcoder {
namespace {

using Block = std::array<std::uint8_t, 8>;

Block crypt(std::string_view key, Block block, int mode) {
  qpa_context context;
  qpa_init(context, key);
  std::memcpy(context.block, block.data(), 8);
  qpa_crypt(context, mode);
  std::memcpy(block.data(), context.block, 8);
  return block;
}

// Fixes the cipher's tables: stored credentials written by other programs and
// recorded check values depend on every one of their bytes.
TEST(QpaCipherTest, KnownBlockUnderTheCredentialKey) {
  const Block plain = {0, 1, 2, 3, 4, 5, 6, 7};
  const Block expected = {0x6A, 0x4B, 0x0F, 0xF5, 0x27, 0xBD, 0xB5, 0x66};
  EXPECT_EQ(crypt("WK3M6PXZ", plain, qpa_encipher), expected);
  EXPECT_EQ(crypt("WK3M6PXZ", expected, qpa_decipher), plain);
}

TEST(QpaCipherTest, DecipheringUndoesEncipheringAndKeysMatter) {
  // The fixed seed makes every run use the same keys and blocks, so a failure can be repeated.
  std::mt19937 random(7);
  std::set<Block> ciphers;
  for (int i = 0; i < 200; ++i) {
    Block plain;
    for (auto& b : plain) b = static_cast<std::uint8_t>(random());
    std::string key(8, '\0');
    for (auto& c : key) c = static_cast<char>(random());
    const Block cipher = crypt(key, plain, qpa_encipher);
    EXPECT_NE(cipher, plain);
    EXPECT_EQ(crypt(key, cipher, qpa_decipher), plain);
    key[i % 8] ^= 1;  // every key byte takes part in some round
    EXPECT_NE(crypt(key, plain, qpa_encipher), cipher);
  }
  // Under one key, a one-bit change of the block changes the cipher block.
  const Block zero{};
  for (int bit = 0; bit < 64; ++bit) {
    Block plain{};
    // Sets one bit: bit 10, for example, is mask 4 in byte 1. The 64 such blocks and the zero
    // block must give 65 different cipher blocks.
    plain[bit / 8] = static_cast<std::uint8_t>(1u << (bit % 8));
    ciphers.insert(crypt("WK3M6PXZ", plain, qpa_encipher));
  }
  ciphers.insert(crypt("WK3M6PXZ", zero, qpa_encipher));
  EXPECT_EQ(ciphers.size(), 65u);
}

TEST(QpaCipherTest, SetkFillsOnlyTheRoundKeysAndEachRowUsesEveryKeyByteOnce) {
  qpa_context context;
  // The filler shows which fields qpa_setk touches: block and chain must still hold 0xAB
  // afterwards.
  std::memset(&context, 0xAB, sizeof context);
  qpa_setk(context, "\x01\x02\x03\x04\x05\x06\x07\x08");
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(context.block[i], 0xAB);
    EXPECT_EQ(context.chain[i], 0xAB);
  }
  for (int j = 0; j < 4; ++j) {
    std::set<std::uint8_t> used(context.keys[j], context.keys[j] + 8);
    EXPECT_EQ(used, (std::set<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8})) << "row " << j;
  }
  // The four key bytes of one round must come from four different places in the key.
  for (int r = 0; r < 8; ++r) {
    std::set<std::uint8_t> round;
    for (int j = 0; j < 4; ++j) round.insert(context.keys[j][r]);
    EXPECT_EQ(round.size(), 4u) << "round " << r;
  }
  qpa_init(context, "\x01\x02\x03\x04\x05\x06\x07\x08");
  EXPECT_EQ(Block(std::to_array(context.chain)), Block{});
}

TEST(QpaCipherTest, ShortKeyCountsMissingBytesAsZero) {
  const Block plain = {9, 8, 7, 6, 5, 4, 3, 2};
  // The explicit length is needed: built from the literal alone, the view would end at the first
  // zero and be just "ab" again.
  EXPECT_EQ(crypt("ab", plain, qpa_encipher),
            crypt(std::string_view("ab\0\0\0\0\0\0", 8), plain, qpa_encipher));
}

TEST(QpaCipherTest, CbcRoundTripChainsBlocksAndNullResetsTheChain) {
  std::array<Block, 3> blocks = {Block{1, 1, 1, 1, 1, 1, 1, 1}, Block{1, 1, 1, 1, 1, 1, 1, 1},
                                 Block{2, 3, 5, 7, 11, 13, 17, 19}};
  const auto plain = blocks;
  qpa_context context;
  qpa_init(context, "K3YK3YK3");
  for (auto& b : blocks) qpa_cbcenc(context, b.data());
  EXPECT_NE(blocks[0], blocks[1]) << "equal plain blocks must differ once chained";
  EXPECT_EQ(blocks[0], crypt("K3YK3YK3", plain[0], qpa_encipher));

  // The chain still holds the last cipher block of the encryption. Without this reset the first
  // block would be combined with it and come out wrong.
  qpa_cbcdec(context, nullptr);
  for (auto& b : blocks) qpa_cbcdec(context, b.data());
  EXPECT_EQ(blocks, plain);
}

TEST(QpaCipherTest, SanitiseZeroesTheWholeContextAndNoKeyIsWeak) {
  qpa_context context;
  qpa_init(context, "WK3M6PXZ");
  std::memset(context.block, 0x55, 8);
  qpa_sanitise(context);
  const qpa_context zero{};
  // The context consists of byte arrays alone, so it has no padding that could upset a comparison
  // of the raw memory.
  EXPECT_EQ(std::memcmp(&context, &zero, sizeof context), 0);
  EXPECT_EQ(qpa_isweak(), 0);
}

}  // namespace
}  // namespace credentialcoder
