/*
 * Checks the base64 codec through two helpers that size the buffers as the header asks and verify
 * the returned count and the terminating zero. The tests then compare plain strings: known vectors
 * in both directions, incomplete groups and characters outside the alphabet.
 */
#include "configd/credentialcoder/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace credentialcoder {
namespace {

std::string encode(const std::string& bytes) {
  // The filler 0x7F lets the check below see that the zero was really written. One input byte
  // needs 4 * 1 + 1 = 5 characters.
  std::string out(encoded_base64_size(bytes.size()), '\x7F');
  const std::size_t n =
      encode_base64(reinterpret_cast<const std::uint8_t*>(bytes.data()), out.data(), bytes.size());
  EXPECT_EQ(n, 4 * ((bytes.size() + 2) / 3));
  // Empty input writes nothing, so the filler is still in place.
  if (n > 0) {
    EXPECT_EQ(out[n], '\0') << "terminating zero";
  }
  return out.substr(0, n);
}

std::string decode(const std::string& text) {
  std::string out(3 * (text.size() / 4) + 1, '\x7F');
  const std::size_t n = decode_base64(text.data(), reinterpret_cast<std::uint8_t*>(out.data()), text.size());
  EXPECT_EQ(n, 3 * (text.size() / 4));
  if (n > 0) {
    EXPECT_EQ(out[n], '\0') << "terminating zero";
  }
  return out.substr(0, n);
}

struct Vector {
  std::string bytes;
  std::string text;
  std::string decoded;  // padding decodes to zero bytes that are counted
};

TEST(CredentialBase64Test, KnownVectorsEncodeAndDecodeWithPaddingAsZeros) {
  const std::vector<Vector> vectors = {
      {"", "", ""},
      {"f", "Zg==", std::string("f\0\0", 3)},
      {"fo", "Zm8=", std::string("fo\0", 3)},
      {"foo", "Zm9v", "foo"},
      {"foob", "Zm9vYg==", std::string("foob\0\0", 6)},
      {"fooba", "Zm9vYmE=", std::string("fooba\0", 6)},
      {"foobar", "Zm9vYmFy", "foobar"},
      {"\xFB\xFF\xBF", "+/+/", "\xFB\xFF\xBF"},
      {std::string("\0\0", 2), "AAA=", std::string("\0\0\0", 3)},
  };
  for (const auto& v : vectors) {
    EXPECT_EQ(encode(v.bytes), v.text) << v.text;
    EXPECT_EQ(decode(v.text), v.decoded) << v.text;
  }
}

TEST(CredentialBase64Test, IncompleteTrailingGroupIsIgnored) {
  // Six characters hold one complete group, "Zm9v"; the remaining "Ym" is dropped.
  EXPECT_EQ(decode("Zm9vYm"), "foo");
  EXPECT_EQ(decode("Zm9"), "");
}

TEST(CredentialBase64Test, CharactersOutsideTheAlphabetCountAsZeroIncludingHighBytes) {
  EXPECT_EQ(decode("A*A="), std::string("\0\0\0", 3));
  // Bytes above 127 must not index past the conversion table.
  EXPECT_EQ(decode("\xFF\x80\xC3\xA9"), std::string("\0\0\0", 3));
  // 'A' stands for the value 0, so both texts give the bytes 0x66 0x6F 0x40.
  EXPECT_EQ(decode("Zm9\xE9"), decode("Zm9A"));
}

}  // namespace
}  // namespace credentialcoder
