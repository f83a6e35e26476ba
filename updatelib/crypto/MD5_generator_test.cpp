/*
 * Tests the MD5 generator against published answers, across its read size, and for its one-digest
 * rule, and tests the message of the exception that a failed check throws. Each digest needs a
 * generator of its own, which is why the tests create new ones inside their loops.
 */
#include "updatelib/crypto/MD5_generator.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "updatelib/crypto/hash_exception.h"

namespace crypto {
namespace {

struct Vector {
  std::string input;
  std::wstring digest;
};

// RFC 1321, appendix A.5.
const std::vector<Vector> kVectors = {
    {"", L"d41d8cd98f00b204e9800998ecf8427e"},
    {"a", L"0cc175b9c0f1b6a831c399e269772661"},
    {"abc", L"900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", L"f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", L"c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", L"d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     L"57edf4a22be3c955ac49da2e2107b67a"},
};

// Feeds each input in three ways, as one block, byte by byte and as a stream, and expects the same
// digest. The empty input covers a zero count, a generator that is never fed, and a stream whose
// first read finds nothing.
TEST(MD5GeneratorTest, KnownAnswersFromBytesAndFromStreams) {
  for (const auto& v : kVectors) {
    MD5_generator bytes;
    bytes.add_data(v.input.data(), static_cast<std::int32_t>(v.input.size()));
    EXPECT_EQ(bytes.digest_as_string(), v.digest) << v.input;

    MD5_generator pieces;  // fed one byte at a time
    for (char c : v.input) pieces.add_data(&c, 1);
    EXPECT_EQ(pieces.digest_as_string(), v.digest) << v.input;

    std::istringstream stream(v.input);
    MD5_generator streamed;
    streamed.add_data(stream);
    EXPECT_TRUE(stream.fail()) << "the stream is read past its end";
    EXPECT_EQ(streamed.digest_as_string(), v.digest) << v.input;
  }
}

TEST(MD5GeneratorTest, StreamsLongerThanOneReadAreDigestedWhole) {
  // Lengths around the 4096-byte read size.
  for (std::size_t length : {4095u, 4096u, 4097u, 3u * 4096u + 17u}) {
    std::string data(length, '\0');
    // The bytes run 7, 38, 69 and so on, wrapping at 256, so a lost or repeated part of a block
    // changes the data and not just its length.
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<char>(i * 31 + 7);
    MD5_generator expected;
    expected.add_data(data.data(), static_cast<std::int32_t>(data.size()));
    std::istringstream stream(data);
    MD5_generator streamed;
    // 4095 bytes end within the first read, 4096 fill it and leave an empty second one, 4097 leave
    // one byte over, and the last length makes three full reads and one of 17 bytes.
    streamed.add_data(stream);
    EXPECT_EQ(streamed.digest_as_string(), expected.digest_as_string()) << length;
  }
  // A million 'a' (RFC 1321 test suite).
  std::istringstream million(std::string(1000000, 'a'));
  MD5_generator md5;
  // This takes 244 full reads and a last one of 576 bytes.
  md5.add_data(million);
  EXPECT_EQ(md5.digest_as_string(), L"7707d6ae4e027c70eea2a935c2296f21");
}

TEST(MD5GeneratorTest, CheckAcceptsOnlyTheExactLowerCaseDigest) {
  MD5_generator right;
  right.add_data("abc", 3);
  EXPECT_NO_THROW(right.check(L"900150983cd24fb0d6963f7d28e17f72"));

  const std::vector<std::wstring> wrong = {
      L"900150983CD24FB0D6963F7D28E17F72",   // upper case
      L"900150983cd24fb0d6963f7d28e17f7",    // one digit short
      L"900150983cd24fb0d6963f7d28e17f72 ",  // trailing blank
      L"",
  };
  for (const auto& expected : wrong) {
    // check takes the digest even when it throws, so each wrong text needs a new generator.
    MD5_generator md5;
    md5.add_data("abc", 3);
    try {
      md5.check(expected);
      ADD_FAILURE() << "no exception for a wrong digest";
    } catch (const hash_exception& e) {
      // The message carries the expected text, not the digest that was computed.
      EXPECT_EQ(std::string(e.what()), "Checksum error: " + std::string(expected.begin(), expected.end()));
    }
  }
}

TEST(MD5GeneratorTest, DigestEndsTheGenerator) {
  MD5_generator md5;
  md5.add_data("abc", 3);
  // The result is dropped on purpose; taking it is what closes the generator.
  md5.digest_as_string();
  EXPECT_THROW(md5.add_data("x", 1), std::logic_error);
  EXPECT_THROW(md5.digest_as_string(), std::logic_error);
  // A new generator is needed because a finished one throws a plain logic_error before it looks at
  // the count.
  MD5_generator negative;
  EXPECT_THROW(negative.add_data("x", -1), std::invalid_argument);
}

TEST(HashExceptionTest, MessageNarrowsTheTextPerCharacter) {
  const hash_exception e(L"abc\x00e9.xml");
  // The character U+00E9 becomes the single byte E9, not the two bytes it has in UTF-8.
  EXPECT_EQ(std::string(e.what()), "Checksum error: abc\xE9.xml");
  const std::runtime_error& base = e;
  EXPECT_STREQ(base.what(), e.what());
}

}  // namespace
}  // namespace crypto
