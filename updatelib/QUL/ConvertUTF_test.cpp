/*
 * Checks the UTF conversions by result code, by output and by how far the source and target
 * pointers moved. Tables cover UTF-16 and UTF-8 input, separate tests cover short targets and
 * replaced values, and a round trip sends code points through all three forms. The pointer checks
 * matter because a caller resumes from where the pointers stand.
 */
#include "updatelib/QUL/ConvertUTF.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The expected outcome of one conversion, where consumed counts the UTF-16 units the source
// pointer has passed.
struct Utf16ToUtf8Case {
  const char* name;
  std::vector<UTF16> source;
  ConversionFlags flags;
  ConversionResult result;
  std::vector<UTF8> bytes;
  size_t consumed;
};

TEST(ConvertUTF, Utf16ToUtf8) {
  const Utf16ToUtf8Case cases[] = {
      {"surrogate pair", {0xD83D, 0xDE00}, strictConversion, conversionOK, {0xF0, 0x9F, 0x98, 0x80}, 2},
      {"high surrogate at end", {0x41, 0xD83D}, strictConversion, sourceExhausted, {0x41}, 1},
      {"lone low surrogate", {0xDE00}, strictConversion, sourceIllegal, {}, 0},
      {"lone low surrogate, lenient", {0xDE00}, lenientConversion, conversionOK, {0xED, 0xB8, 0x80}, 1},
      {"high followed by letter", {0xD83D, 0x41}, strictConversion, sourceIllegal, {}, 0},
      {"high followed by letter, lenient",
       {0xD83D, 0x41},
       lenientConversion,
       conversionOK,
       {0xED, 0xA0, 0xBD, 0x41},
       2},
      {"three-byte unit", {0xFFC3}, strictConversion, conversionOK, {0xEF, 0xBF, 0x83}, 1},
      {"ascii and two-byte", {0x41, 0xE9}, strictConversion, conversionOK, {0x41, 0xC3, 0xA9}, 2},
  };
  // Every output fits in the 16 bytes, so a lack of room cannot hide the result being tested.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UTF8 out[16] = {};
    const UTF16* src = c.source.data();
    UTF8* dst = out;
    EXPECT_EQ(ConvertUTF16toUTF8(&src, src + c.source.size(), &dst, out + sizeof out, c.flags), c.result);
    // The range ends at dst, so this checks the target pointer along with the bytes.
    EXPECT_EQ(std::vector<UTF8>(out, dst), c.bytes);
    EXPECT_EQ(static_cast<size_t>(src - c.source.data()), c.consumed);
  }
}

TEST(ConvertUTF, TargetWithoutRoomLeavesBothPointers) {
  const UTF16 euro16[] = {0x41, 0x20AC};
  UTF8 out[3];
  const UTF16* src = euro16;
  UTF8* dst = out;
  // Room for 'A' and two more bytes: the three-byte euro sign does not fit.
  EXPECT_EQ(ConvertUTF16toUTF8(&src, euro16 + 2, &dst, out + 3, strictConversion), targetExhausted);
  // 'A' stays converted while the euro sign is still unread, so a call with a fresh target can go
  // on from here.
  EXPECT_EQ(src, euro16 + 1);
  EXPECT_EQ(dst, out + 1);

  // The same sign from UTF-32, now as the first character, so neither pointer may move.
  const UTF32 euro32[] = {0x20AC};
  const UTF32* src32 = euro32;
  dst = out;
  EXPECT_EQ(ConvertUTF32toUTF8(&src32, euro32 + 1, &dst, out + 2, strictConversion), targetExhausted);
  EXPECT_EQ(src32, euro32);
  EXPECT_EQ(dst, out);

  // A pair needs room for both units.
  const UTF32 emoji[] = {0x1F600};
  // One unit would hold the high half alone, and that must not be written.
  UTF16 out16[1];
  src32 = emoji;
  UTF16* dst16 = out16;
  EXPECT_EQ(ConvertUTF32toUTF16(&src32, emoji + 1, &dst16, out16 + 1, strictConversion), targetExhausted);
  EXPECT_EQ(src32, emoji);
  EXPECT_EQ(dst16, out16);
}

// One table serves both UTF-8 conversions, as they share the reader and must stop at the same
// byte.
struct Utf8InputCase {
  const char* name;
  std::vector<UTF8> source;
  ConversionResult strictResult;
  size_t consumed;  // in strict mode
};

TEST(ConvertUTF, Utf8InputToUtf16AndUtf32) {
  // In the cut-short case 'A' is converted first, so consumed is 1 and the pointer rests on 0xE2.
  // The other failing cases stop on their first byte.
  const Utf8InputCase cases[] = {
      {"overlong zero", {0xC0, 0x80}, sourceIllegal, 0},
      {"encoded surrogate", {0xED, 0xA0, 0x80}, sourceIllegal, 0},
      {"above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, sourceIllegal, 0},
      {"cut short", {0x41, 0xE2, 0x82}, sourceExhausted, 1},
      {"lone continuation byte", {0x80}, sourceIllegal, 0},
      {"five-byte form", {0xF8, 0x88, 0x80, 0x80, 0x80}, sourceIllegal, 0},
      {"highest code point", {0xF4, 0x8F, 0xBF, 0xBF}, conversionOK, 4},
      {"euro sign", {0xE2, 0x82, 0xAC}, conversionOK, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UTF16 out16[8];
    const UTF8* src = c.source.data();
    UTF16* dst16 = out16;
    EXPECT_EQ(ConvertUTF8toUTF16(&src, src + c.source.size(), &dst16, out16 + 8, strictConversion),
              c.strictResult);
    EXPECT_EQ(static_cast<size_t>(src - c.source.data()), c.consumed);

    // The source pointer was moved by the first conversion and has to be reset before the second.
    UTF32 out32[8];
    src = c.source.data();
    UTF32* dst32 = out32;
    EXPECT_EQ(ConvertUTF8toUTF32(&src, src + c.source.size(), &dst32, out32 + 8, strictConversion),
              c.strictResult);
    EXPECT_EQ(static_cast<size_t>(src - c.source.data()), c.consumed);
  }
}

TEST(ConvertUTF, SurrogatesInLenientModeBecomeReplacementCharacters) {
  // An encoded surrogate is not legal UTF-8, so even lenient mode stops on it.
  const UTF8 surrogate[] = {0x41, 0xED, 0xA0, 0x80};
  UTF32 out32[4];
  const UTF8* src = surrogate;
  UTF32* dst32 = out32;
  EXPECT_EQ(ConvertUTF8toUTF32(&src, surrogate + 4, &dst32, out32 + 4, lenientConversion), sourceIllegal);
  // The 'A' is kept, and the source rests on 0xED, the first byte of the refused sequence.
  EXPECT_EQ(src, surrogate + 1);
  EXPECT_EQ(dst32, out32 + 1);

  // One surrogate and one value just above the limit, to reach both reasons for a replacement in
  // UTF-16 output.
  const UTF32 bad[] = {0xD800, 0x110000};
  UTF16 out16[4];
  const UTF32* src32 = bad;
  UTF16* dst16 = out16;
  EXPECT_EQ(ConvertUTF32toUTF16(&src32, bad + 2, &dst16, out16 + 4, lenientConversion), conversionOK);
  ASSERT_EQ(dst16, out16 + 2);
  EXPECT_EQ(out16[0], 0xFFFD);
  EXPECT_EQ(out16[1], 0xFFFD);

  // In strict mode the surrogate in front stops the conversion at once, so 0x110000 is never read.
  src32 = bad;
  dst16 = out16;
  EXPECT_EQ(ConvertUTF32toUTF16(&src32, bad + 2, &dst16, out16 + 4, strictConversion), sourceIllegal);
  EXPECT_EQ(src32, bad);
}

TEST(ConvertUTF, TooLargeUtf32IsReplacedAndTheConversionGoesOn) {
  const UTF32 source[] = {0x110000, 0x41};
  UTF8 out[8];
  const UTF32* src = source;
  UTF8* dst = out;
  // Both units are consumed although the result is sourceIllegal: the first becomes 0xEF 0xBF
  // 0xBD, the form of U+FFFD, and 'A' follows it.
  EXPECT_EQ(ConvertUTF32toUTF8(&src, source + 2, &dst, out + 8, strictConversion), sourceIllegal);
  EXPECT_EQ(src, source + 2);
  EXPECT_EQ(std::vector<UTF8>(out, dst), (std::vector<UTF8>{0xEF, 0xBF, 0xBD, 0x41}));
}

TEST(ConvertUTF, EveryCodePointRoundTripsThroughAllForms) {
  // Takes each value below 0x800, which covers the one-byte and two-byte forms, and then every
  // 97th to keep the run short.
  for (UTF32 cp = 0; cp <= 0x10FFFF; cp += (cp < 0x800 ? 1 : 97)) {
    // Surrogates are not characters of their own, and strict mode refuses them.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    const UTF32 in[] = {cp};
    // Two units and four bytes are the longest forms of one code point, so the buffers are exactly
    // large enough.
    UTF16 u16[2];
    UTF8 u8[4];
    UTF32 back[1];
    const UTF32* s32 = in;
    UTF16* d16 = u16;
    ASSERT_EQ(ConvertUTF32toUTF16(&s32, in + 1, &d16, u16 + 2, strictConversion), conversionOK) << cp;
    const UTF16* s16 = u16;
    UTF8* d8 = u8;
    // The end pointer left by one step is the source end of the next, so a wrong target pointer
    // would also fail here.
    ASSERT_EQ(ConvertUTF16toUTF8(&s16, d16, &d8, u8 + 4, strictConversion), conversionOK) << cp;
    ASSERT_TRUE(isLegalUTF8Sequence(u8, d8)) << cp;
    const UTF8* s8 = u8;
    UTF32* dback = back;
    ASSERT_EQ(ConvertUTF8toUTF32(&s8, d8, &dback, back + 1, strictConversion), conversionOK) << cp;
    ASSERT_EQ(back[0], cp);
  }
}

TEST(ConvertUTF, LegalitySequenceStopsAtTheEnd) {
  const UTF8 euro[] = {0xE2, 0x82, 0xAC};
  EXPECT_TRUE(isLegalUTF8Sequence(euro, euro + 3));
  EXPECT_FALSE(isLegalUTF8Sequence(euro, euro + 2));
  // 0xE0 0x9F 0x80 would encode 0x7C0, which fits in two bytes, so it is overlong.
  const UTF8 afterE0[] = {0xE0, 0x9F, 0x80};
  EXPECT_FALSE(isLegalUTF8(afterE0, 3));
  // This would encode 0xF000, which fits in three bytes.
  const UTF8 afterF0[] = {0xF0, 0x8F, 0x80, 0x80};
  EXPECT_FALSE(isLegalUTF8(afterF0, 4));
}

}  // namespace
