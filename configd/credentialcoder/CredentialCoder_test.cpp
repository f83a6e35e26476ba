/*
 * Checks the credential coder through exact encoded texts, through the layout left after undoing
 * only the base64, and through round trips up to the size limit. Tests of the format pass the key
 * explicitly, so an installed setting cannot alter the bytes they expect. The fixture at the end
 * writes that setting to a file and calls the forms that look the key up themselves.
 */
#include "configd/credentialcoder/CredentialCoder.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

#include "configd/credentialcoder/base64.h"
#include "platform/settings/InstallSettings.h"
#include "testing/testkit/SandboxRoot.h"

namespace credentialcoder {
namespace {

constexpr std::string_view kKey = kDefaultQPAKey;

// Undoes the base64 only, leaving the count and the enciphered blocks to be inspected. Four
// characters give at most three bytes, which sizes the buffer; the result is then cut to the
// length the decoder reports.
std::vector<std::uint8_t> unbase64(const std::string& text) {
  std::vector<std::uint8_t> out(3 * (text.size() / 4) + 1);
  out.resize(decode_base64(text.data(), out.data(), text.size()));
  return out;
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string s;
  for (std::size_t i = 0; i < times; ++i) s += piece;
  return s;
}

TEST(CredentialCoderTest, EmptyTextEncodesItsTwoCountBytesAndDecodesBack) {
  const std::string encoded = encryptString("", kKey);
  EXPECT_EQ(encoded, "AAA=");
  EXPECT_EQ(decryptString(encoded, kKey), "");
}

// Fixes the format shared with the other programs that read and write it.
TEST(CredentialCoderTest, KnownTextUnderTheCredentialKey) {
  // Four units take 8 bytes, so with the count there are 10 bytes and 16 characters. The leading
  // AASk decodes to 00 04 A4: the count 4, then the first enciphered byte.
  EXPECT_EQ(encryptString("user", kKey), "AASkQ4TYBO/1Dg==");
  EXPECT_EQ(decryptString("AASkQ4TYBO/1Dg==", kKey), "user");
}

TEST(CredentialCoderTest, TextsRoundTrip) {
  // The last two texts sit at the largest accepted count. The final one is 2030 bytes of UTF-8 but
  // 1015 units, which shows that the limit counts units. The explicit length 10 keeps the embedded
  // NUL from ending the string.
  const std::vector<std::string> texts = {
      "a",
      "user:password",
      "p\xC3\xA4ssw\xC3\xB6rd \xE2\x82\xAC",   // two-byte and three-byte UTF-8
      "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",  // CJK
      "\xF0\x9F\x98\x80 smile",                // beyond the basic multilingual plane
      std::string("nul\0inside", 10),
      std::string(1015, 'x'),
      repeated("\xC3\xA9", 1015),
  };
  for (const auto& text : texts) {
    const std::string encoded = encryptString(text, kKey);
    ASSERT_FALSE(encoded.empty()) << text.size();
    EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(decryptString(encoded, kKey), text) << text.size();
  }
}

TEST(CredentialCoderTest, LayoutCountsUnitsAndPadsToWholeBlocks) {
  struct Case {
    std::string text;
    std::size_t units;
    std::size_t decodedBytes;  // count plus enciphered blocks
  };
  const std::vector<Case> cases = {
      {"", 0, 2},
      {"abc", 3, 10},               // six unit bytes and two zeros
      {"abcd", 4, 10},              // one block exactly
      {"abcde", 5, 18},             // two blocks
      {"\xF0\x9F\x98\x80", 2, 10},  // one character, two units
      {std::string(1015, 'x'), 1015, 2 + 2032},
  };
  for (const auto& c : cases) {
    const std::string encoded = encryptString(c.text, kKey);
    // Base64 turns each started group of three bytes into four characters: 10 bytes give 4 * (12 /
    // 3) = 16.
    EXPECT_EQ(encoded.size(), 4 * ((c.decodedBytes + 2) / 3)) << c.units;
    const auto bytes = unbase64(encoded);
    // Must stop the test here on failure, because the next check indexes the first two bytes.
    ASSERT_GE(bytes.size(), c.decodedBytes);
    EXPECT_EQ((std::size_t{bytes[0]} << 8) | bytes[1], c.units) << "count is big-endian and in the clear";
  }
}

TEST(CredentialCoderTest, TextsOf1016UnitsOrMoreEncodeAsEmpty) {
  EXPECT_EQ(encryptString(std::string(1016, 'x'), kKey), "");
  EXPECT_EQ(encryptString(repeated("\xF0\x9F\x98\x80", 508), kKey), "");  // 508 characters, 1016 units
  // 507 pairs and one x make 1015 units, the largest count that still encodes.
  EXPECT_NE(encryptString(repeated("\xF0\x9F\x98\x80", 507) + "x", kKey), "");
}

TEST(CredentialCoderTest, BlocksAreEncipheredWithoutChaining) {
  // Eight units fill two blocks, so after the two count bytes the first block is at 2..9 and the
  // second at 10..17.
  const auto a = unbase64(encryptString("same4567", kKey));
  const auto b = unbase64(encryptString("sameXYZW", kKey));
  const auto c = unbase64(encryptString("samf4567", kKey));
  ASSERT_EQ(a.size(), b.size());
  // Units 0..3 fill the first block alike; the second blocks differ.
  EXPECT_TRUE(std::equal(a.begin() + 2, a.begin() + 10, b.begin() + 2));
  EXPECT_FALSE(std::equal(a.begin() + 10, a.begin() + 18, b.begin() + 10));
  // A change in the first block leaves the equal second block alone.
  EXPECT_FALSE(std::equal(a.begin() + 2, a.begin() + 10, c.begin() + 2));
  EXPECT_TRUE(std::equal(a.begin() + 10, a.begin() + 18, c.begin() + 10));
}

TEST(CredentialCoderTest, MissingEmptyAndMalformedTextsDecodeAsEmpty) {
  // For AAE= the count 1 asks for an 8-byte block, and 8 + 1 >= 4 characters rejects it before any
  // deciphering. A count of 65535 asks for 131072 bytes and fails the same comparison.
  const std::vector<std::string> malformed = {
      "A",
      "AAA",
      "AAE=",          // count 1 with no room for its block
      "//8AAAAAAAAA",  // count 65535
      "\xFF\xFE\xFD\xFC\xFB\xFA\xF9\xF8",
  };
  EXPECT_EQ(decryptString(std::nullopt, kKey), "");
  EXPECT_EQ(decryptString("", kKey), "");
  // The one-argument form returns for a missing or empty text before it looks up the key.
  EXPECT_EQ(decryptString(std::nullopt), "");
  EXPECT_EQ(decryptString(""), "");
  for (const auto& text : malformed) EXPECT_EQ(decryptString(text, kKey), "") << text;
}

TEST(CredentialCoderTest, AnotherKeyDoesNotRecoverTheText) {
  const std::string encoded = encryptString("user:password", kKey);
  EXPECT_NE(encryptString("user:password", "ABCDEFGH"), encoded);
  // The count is stored in the clear, so another key still yields 13 units and no error; only
  // their content differs. That is why the test compares texts instead of expecting an empty
  // result.
  EXPECT_NE(decryptString(encoded, "ABCDEFGH"), "user:password");
}

class CredentialKeySettingTest : public ::testing::Test {
 protected:
  testkit::SandboxRoot root;
  // Replaces the whole settings file on each call. The directory has to exist first, since
  // ofstream does not create it, and the stream closes on return, so the text is on file before a
  // test reads the key. The value goes into the XML unescaped and must hold no markup characters.
  void writeKey(const std::string& value) {
    root.makeDir("/Library/Quarix Anti-Virus/Settings");
    std::ofstream out(platform::installSettingsPath(kCredentialSettingsGroup));
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\"><dict><key>QPAKey</key><string>"
        << value << "</string></dict></plist>\n";
  }
};

TEST_F(CredentialKeySettingTest, BuiltInKeyWithoutTheSetting) {
  EXPECT_EQ(credentialKey(), "WK3M6PXZ");
  // Comparing with the two-argument form shows which key the short form chose, without fixing the
  // encoded bytes again.
  EXPECT_EQ(encryptString("user"), encryptString("user", "WK3M6PXZ"));
  EXPECT_EQ(decryptString(encryptString("user", "WK3M6PXZ")), "user");
}

TEST_F(CredentialKeySettingTest, InstalledKeyReplacesTheBuiltInOne) {
  writeKey("Q1W2E3R4");
  EXPECT_EQ(credentialKey(), "Q1W2E3R4");
  EXPECT_EQ(encryptString("user"), encryptString("user", "Q1W2E3R4"));
  EXPECT_EQ(decryptString(encryptString("user", "Q1W2E3R4")), "user");
}

TEST_F(CredentialKeySettingTest, KeyOfAnotherLengthFallsBackToTheBuiltInOne) {
  // SHORT has 5 bytes and MUCHTOOLONGKEY 14, while credentialKey accepts only the 8 of the
  // built-in key.
  for (const std::string bad : {"SHORT", "MUCHTOOLONGKEY", ""}) {
    writeKey(bad);
    EXPECT_EQ(credentialKey(), "WK3M6PXZ") << bad;
  }
}

}  // namespace
}  // namespace credentialcoder
