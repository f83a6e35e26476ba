/*
 * Checks the Base64 functions in both directions: padding, line breaks at the 64-character limit,
 * and decoding of text with foreign characters in it.
 */
#include "foundation/extensions/Base64.h"

#include <gtest/gtest.h>

#include <string>

namespace {
using namespace foundation::Base64;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base64, EncodesWithPadding) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}, {"abcd", "YWJjZA=="}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base64EncodedString(bytes(plain)), encoded);
    EXPECT_EQ(base64EncodedStringWithoutLineBreaks(bytes(plain)), encoded);
    EXPECT_EQ(dataFromBase64String(std::string_view(encoded)), bytes(plain));
  }
}

TEST(Base64, BreaksLinesAfterSixtyFourCharacters) {
  // 48 bytes are 16 groups of 3 and give 16 * 4 = 64 characters, exactly one full line, so no
  // break may follow.
  Bytes exact(48, 0x41);
  std::string one = base64EncodedString(exact);
  EXPECT_EQ(one.size(), 64u);
  EXPECT_EQ(one.find('\r'), std::string::npos);

  // The 49th byte starts a second line: 64 characters, CR LF, then "QQ==" with its padding.
  Bytes more(49, 0x41);
  std::string two = base64EncodedString(more);
  ASSERT_EQ(two.size(), 64u + 2 + 4);
  EXPECT_EQ(two.substr(64, 2), "\r\n");
  EXPECT_EQ(two.substr(66), "QQ==");
  EXPECT_EQ(base64EncodedStringWithoutLineBreaks(more).size(), 68u);

  // Every byte value once; the encoded text spans several lines, so decoding must also skip the
  // line breaks.
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  EXPECT_EQ(dataFromBase64String(base64EncodedString(all)), all);
}

TEST(Base64, DecodingSkipsForeignCharacters) {
  EXPECT_EQ(dataFromBase64String(std::string_view("YW Jj\r\n")), bytes("abc"));
  // Padding between the letters is skipped as well, which leaves "YWI".
  EXPECT_EQ(dataFromBase64String(std::string_view("Y=W=I=")), bytes("ab"));
  EXPECT_EQ(dataFromBase64String(std::string_view("Y")), Bytes{});  // one character gives nothing
  EXPECT_EQ(dataFromBase64String(std::string_view("  \n")), Bytes{});
  EXPECT_EQ(dataFromBase64String(std::nullopt), Bytes{});
  EXPECT_EQ(dataFromBase64String(std::string_view("!!!@@@")), Bytes{});
}

}  // namespace
