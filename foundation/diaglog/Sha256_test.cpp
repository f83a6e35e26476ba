/*
 * Checks the SHA-256 code against known digests, against itself when a message arrives in pieces,
 * and through the hexadecimal form with its limited output room. The first test fixes the one-shot
 * result, which the second then takes as its reference for the init, update and final sequence.
 */
#include "foundation/diaglog/Sha256.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/codec/Hex.h"

namespace {

std::string hex(const uint8_t* d) { return platform::hexEncode({d, 32}); }

TEST(Sha256, PublishedVectorsAndBlockBoundaries) {
  struct Case {
    std::string input;
    const char* digest;
  };
  // Padding adds one marker byte and eight length bytes: 55 + 9 fills a 64-byte block exactly,
  // while 56 bytes spill into a second.
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // 55, 56 and 64 bytes: one or two padding blocks.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    uint8_t d[32];
    sha256(c.input.data(), uint32_t(c.input.size()), d);
    EXPECT_EQ(hex(d), c.digest) << "length " << c.input.size();
  }
}

TEST(Sha256, PiecewiseUpdatesMatchOneShot) {
  const std::string input(300, 'q');
  uint8_t whole[32];
  sha256(input.data(), uint32_t(input.size()), whole);
  // The steps fall below, on and above the 64-byte block, so pending bytes carry over between
  // updates; step 7 ends with a piece of 6 bytes.
  for (size_t step : {1u, 7u, 63u, 64u, 65u, 128u}) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    for (size_t i = 0; i < input.size(); i += step) {
      sha256_update(&ctx, input.data() + i, uint32_t(std::min(step, input.size() - i)));
    }
    uint8_t d[32];
    sha256_final(&ctx, d);
    EXPECT_EQ(hex(d), hex(whole)) << "step " << step;
  }
}

TEST(Sha256, DigestWritesWholePairsThatFitTheRoom) {
  const char* expected = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  for (uint32_t room : {0u, 1u, 7u, 8u, 64u, 80u}) {
    std::string out(80, '#');
    EXPECT_EQ(quarix_diagnostics_digest(out.data(), room, "abc", 3), 64u);
    // An odd room loses its last byte: 7 gives 6 digits, 1 gives none, and 80 stops at 64. The '#'
    // filler must survive beyond that.
    const uint32_t written = std::min(room / 2 * 2, 64u);
    EXPECT_EQ(out.substr(0, written), std::string(expected, written)) << "room " << room;
    EXPECT_EQ(out.substr(written), std::string(80 - written, '#')) << "room " << room;
  }
}

}  // namespace
