// The pop-up record of an on-access detection and its threat identifier.
#include <string>

#include <gtest/gtest.h>

#include "platform/codec/Utf8.h"
#include "scanserver/threatreport/OnAccessPopupRecord.h"

using platform::Dictionary;
using platform::Value;

namespace {

TEST(OnAccessPopupRecordTest, TheThreatIdentifierHashesUtf16CodeUnitsFromItsStartValue) {
  const std::uint64_t start = 1125899906842597ull;
  EXPECT_EQ(hashForString(""), start);
  // The loop unrolled for three units: ((start * 31 + 97) * 31 + 98) * 31 + 99, where 31 * 31 =
  // 961 and 961 * 31 = 29791. Both sides wrap in 64 bits, so they agree even though the products
  // overflow.
  EXPECT_EQ(hashForString("abc"), start * 29791 + 97 * 961 + 98 * 31 + 99);
  // A character beyond the basic plane counts as its two surrogates.
  std::uint64_t h = start;
  // The four UTF-8 bytes are U+1F600, which becomes the units 0xD83D and 0xDE00. Hashing bytes
  // would take four rounds and hashing code points one, so either would give another number.
  for (char16_t unit : platform::utf8ToUtf16("\xF0\x9F\x98\x80")) h = 31 * h + unit;
  EXPECT_EQ(hashForString("\xF0\x9F\x98\x80"), h);
  EXPECT_EQ(platform::utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);
}

TEST(OnAccessPopupRecordTest, TheRecordTakesWhatTheScanResultHasAndDefaultsTheRest) {
  const std::string name = "Quarix-Test-Threat";
  const Dictionary full{{"ScanResult", Value(4)},
                        {"ScanThreat", Value(name)},
                        {"ScanThreatClass", Value(4)},
                        {"ScanThreatSubtype", Value(12)},
                        {"Actions", Value(platform::Array{Value(0), Value(3)})}};
  EXPECT_EQ(onAccessPopupRecord("/Users/a/f", full, true),
            (Dictionary{{"ThreatComponents",
                         Value(platform::Array{Value(Dictionary{{"FilePath", Value("/Users/a/f")}})})},
                        {"OnAccessCleanupStarted", Value(true)},
                        {"ThreatName", Value(name)},
                        {"Actions", Value(platform::Array{Value(0), Value(3)})},
                        {"ThreatClass", Value(4)},
                        {"ThreatSubTypeNum", Value(12)},
                        {"ThreatId", Value(hashForString(name))}}));

  // With neither name nor actions in the result, the name and the actions fall back to defaults,
  // while class and subtype stay absent rather than becoming zero.
  const Dictionary bare = onAccessPopupRecord("/f", {{"ScanResult", Value(4)}}, false);
  EXPECT_EQ(bare.find("Actions")->arrayValue(), platform::Array{Value(0)});
  EXPECT_FALSE(bare.contains("ThreatClass"));
  EXPECT_FALSE(bare.contains("ThreatSubTypeNum"));
  EXPECT_EQ(bare.find("ThreatName")->stringValue(), "unknown");
  EXPECT_FALSE(bare.find("OnAccessCleanupStarted")->boolValue());
  // The identifier is an unsigned 64-bit number, also above the signed range.
  ASSERT_NE(bare.find("ThreatId")->asUnsigned(), nullptr);
  // The identifier comes from empty text here, not from the "unknown" that the name field shows.
  EXPECT_EQ(*bare.find("ThreatId")->asUnsigned(), hashForString(""));
  EXPECT_NE(onAccessPopupRecord("/f", full, false).find("ThreatId")->asUnsigned(), nullptr);
}

}  // namespace
