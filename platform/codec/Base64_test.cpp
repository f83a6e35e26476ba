/*
 * Checks the encoder and the three decoders against known texts, then the points where they part
 * ways: line breaks, misplaced padding, foreign characters and incomplete groups.
 */
#include "platform/codec/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// RFC 4648, section 10 (the prefixes of "foobar"), and bytes that need "+" and "/".
std::vector<std::pair<std::string, std::string>> vectors() {
  const char* texts[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  std::vector<std::pair<std::string, std::string>> all;
  for (std::size_t n = 0; n < std::size(texts); ++n)
    all.emplace_back(std::string("foobar").substr(0, n), texts[n]);
  // 0xFBFFBF splits into the 6-bit values 62, 63, 62, 63.
  all.emplace_back("\xFB\xFF\xBF", "+/+/");
  return all;
}

TEST(Base64Codec, KnownAnswersThroughEveryDecoder) {
  for (const auto& [plain, text] : vectors()) {
    EXPECT_EQ(base64Encode(bytes(plain)), text);
    EXPECT_EQ(base64Decode(text), bytes(plain)) << text;
    EXPECT_EQ(base64DecodeLenient(text), bytes(plain)) << text;
    // Groups decode padding as zero bytes that are counted.
    std::vector<std::uint8_t> grouped = bytes(plain);
    // For "Zg==" the expected bytes are 0x66, 0, 0: one group gives 3 bytes whatever its padding.
    grouped.resize(text.size() / 4 * 3, 0);
    EXPECT_EQ(base64DecodeGroups(text), grouped) << text;
  }
}

TEST(Base64Codec, LinesBreakBetweenNeverAfter) {
  // 48 bytes fill one line of 64 characters exactly; the 49th starts a new group and so a second
  // line.
  const std::vector<std::uint8_t> exact(48, 0), more(49, 0);
  EXPECT_EQ(base64Encode(exact, 64), std::string(64, 'A'));
  const std::string two = base64Encode(more, 64);
  EXPECT_EQ(two, std::string(64, 'A') + "\r\nAA==");
  EXPECT_EQ(base64Encode(more), std::string(64, 'A') + "AA==");
  EXPECT_EQ(base64DecodeLenient(two), more);
  EXPECT_FALSE(base64Decode(two)) << "line breaks are not canonical";
}

TEST(Base64Codec, StrictDecodingRefusesAnythingNotCanonical) {
  // Six of these fail on their length. "Z===", "Zg==Zg==", "Zm=v" and "Zm9*" have whole groups and
  // fail on a character that is not allowed at its place.
  for (const char* bad :
       {"Zm9", "Zm9vY", "Zm9v\r\n", " Zm9v", "Zg=", "Z===", "Zg==Zg==", "Zm=v", "Zm9*", "Zm9\xC3\xA9"}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

TEST(Base64Codec, LenientAndGroupDecodingNeverFail) {
  EXPECT_EQ(base64DecodeLenient("YW Jj\r\n"), bytes("abc"));
  // Skipping "=" leaves "YWI", three characters and so 2 bytes.
  EXPECT_EQ(base64DecodeLenient("Y=W=I="), bytes("ab"));
  EXPECT_EQ(base64DecodeLenient("YWJjZ"), bytes("abc")) << "a single dangling character gives nothing";
  EXPECT_EQ(base64DecodeLenient("\xFF\x80!!"), bytes(""));

  EXPECT_EQ(base64DecodeGroups("Zm9vYm"), bytes("foo")) << "an incomplete last group is ignored";
  // The length is given explicitly because a literal of NUL bytes would be read as empty.
  EXPECT_EQ(base64DecodeGroups("A*A="), bytes(std::string(3, '\0')));
  EXPECT_EQ(base64DecodeGroups("\xFF\x80\xC3\xA9"), bytes(std::string(3, '\0')))
      << "high bytes count as zero";
}

}  // namespace
}  // namespace platform
