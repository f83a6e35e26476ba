/*
 * Checks the base64 functions against known answers in both directions, then how the decoder
 * handles foreign bytes, padding and texts it cannot decode.
 */
#include "updatelib/crypto/base64.h"

#include <gtest/gtest.h>

namespace crypto {
namespace {

// Converting each char to an unsigned byte keeps the bit pattern of values from 0x80 up, whether
// char is signed or not.
std::vector<std::uint8_t> bytes(const std::string& s) {
  return std::vector<std::uint8_t>(s.begin(), s.end());
}

struct Vector {
  std::string data;
  std::string text;
};

// RFC 4648, section 10, and bytes that use '+' and '/'.
const std::vector<Vector> kVectors = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xFB\xFF\xBF", "+/+/"},
};

TEST(Base64Test, KnownAnswersBothWays) {
  for (const auto& v : kVectors) {
    EXPECT_EQ(base64_encode(bytes(v.data)), v.text) << v.data;
    EXPECT_EQ(base64_decode(v.text), bytes(v.data)) << v.text;
  }
}

TEST(Base64Test, LongInputEncodesOnOneLine) {
  const std::vector<std::uint8_t> data(200, 0xA5);
  const std::string text = base64_encode(data);
  // 200 bytes are 66 groups of 3 and one of 2, so 67 groups of 4 characters.
  EXPECT_EQ(text.size(), 4u * 67u);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(base64_decode(text), data);
}

TEST(Base64Test, LineBreaksBlanksAndForeignBytesAreSkipped) {
  const std::vector<std::uint8_t> data = bytes("a signature of some length, broken over lines");
  const std::string text = base64_encode(data);
  std::string broken;
  for (std::size_t i = 0; i < text.size(); i += 16) broken += text.substr(i, 16) + "\r\n";
  EXPECT_EQ(base64_decode(broken), data);
  EXPECT_EQ(base64_decode("  Zm9v\tYmFy\n"), bytes("foobar"));
  // The two foreign bytes go, and the eight characters left form two whole groups.
  EXPECT_EQ(base64_decode("Zm9v\xC3\xA9YmFy"), bytes("foobar"));
  // Not empty on entry, but nothing survives the filter; zero characters count as whole groups, so
  // the result is empty and nothing is thrown.
  EXPECT_EQ(base64_decode("\r\n"), std::vector<std::uint8_t>{});
}

TEST(Base64Test, PaddingRemovesTrailingBytes) {
  EXPECT_EQ(base64_decode("Zm9vYg==").size(), 4u);  // two fewer than 3 per 4 characters
  EXPECT_EQ(base64_decode("Zm9vYmE=").size(), 5u);
}

TEST(Base64Test, UndecodableTextsThrowWithTheWholeInput) {
  const std::vector<std::string> bad = {
      "Zm9vY",      // five characters kept
      "Zm9vY\r\n",  // the same after dropping the line break
      "Zg=",
  };
  for (const auto& text : bad) {
    try {
      base64_decode(text);
      ADD_FAILURE() << "no exception for " << text;
    } catch (const std::runtime_error& e) {
      // The message quotes the text as passed in, so the line break of the second case must still
      // be in it.
      EXPECT_EQ(std::string(e.what()), "Could not decode64 string " + text + "\n");
    }
  }
}

}  // namespace
}  // namespace crypto
