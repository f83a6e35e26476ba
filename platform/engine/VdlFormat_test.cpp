/*
 * Checks the threat-data format library through its public functions: signature lists are parsed,
 * encoded and decoded again, and manifests are written and parsed back. Other tests feed altered
 * bytes and malformed lines and look at the error that comes back, and the last one checks the
 * calendar arithmetic. The tests share no state and build their input in memory.
 */
#include "platform/engine/format/VdlFormat.h"

#include <gtest/gtest.h>

namespace vdl {
namespace {

TEST(VdlFormat, SignatureListsCompileAndSignatureFilesReadBack) {
  std::string error;
  auto list = parseSignatureList(
      "# comment\n"
      "\n"
      "A;1;0;*;\"text \\\"quoted\\\"\";;\n"
      "B;4;12;16;41424344;PUA.Long;disinfect\n"
      "C;1;0;*;\"quarix-url\";;url\n"
      "D;1;0;0;\"a\\\\b whole\";;whole\n",
      &error);
  ASSERT_TRUE(list) << error;
  ASSERT_EQ(list->size(), 4u);
  EXPECT_EQ((*list)[0].pattern, "text \"quoted\"");
  EXPECT_EQ((*list)[1].pattern, "ABCD");
  EXPECT_EQ((*list)[1].offset, 16u);
  // A number in the offset field sets kAnchored, while "*" sets no such flag: line C's flags are
  // kUrlMarker alone.
  EXPECT_EQ((*list)[1].flags, kAnchored | kDisinfect);
  EXPECT_EQ((*list)[1].longName, "PUA.Long");
  EXPECT_EQ((*list)[2].flags, kUrlMarker);
  EXPECT_EQ((*list)[3].pattern, "a\\b whole");
  EXPECT_EQ((*list)[3].flags, kAnchored | kWholeContent);

  const std::string file = encodeSignatures(*list);
  auto back = decodeSignatures(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *list);
}

TEST(VdlFormat, DamagedSignatureFilesAreRefused) {
  const std::string file = encodeSignatures({Signature{"A", 1, 0, 0, 0, "abcdef", ""}});
  struct Case {
    const char* what;
    std::string bytes;
    DecodeError error;
  };
  std::string flipped = file;
  // Flipping one bit leaves the length and the start of the file as they were, so the damage has
  // to show in the check value.
  flipped.back() ^= 0x20;
  std::string wrongMagic = file;
  wrongMagic[0] = 'X';
  const Case cases[] = {
      {"a flipped byte", flipped, DecodeError::kCheckValue},
      {"cut short", file.substr(0, file.size() - 2), DecodeError::kCheckValue},
      {"a byte more", file + "x", DecodeError::kCheckValue},
      {"another format", wrongMagic, DecodeError::kFormat},
      {"empty", "", DecodeError::kFormat},
  };
  for (const Case& c : cases) {
    DecodeError error = DecodeError::kNone;
    EXPECT_FALSE(decodeSignatures(c.bytes, &error)) << c.what;
    EXPECT_EQ(error, c.error) << c.what;
  }
}

TEST(VdlFormat, SignatureListErrorsNameTheirLine) {
  const char* bad[] = {
      "A;1;0;*\n",                  // too few fields
      "A;x;0;*;41424344\n",         // class
      "A;1;0;-3;41424344\n",        // offset
      "A;1;0;*;414243\n",           // shorter than four bytes
      "A;1;0;*;4142434\n",          // odd hex
      "A;1;0;*;41424344;;shiny\n",  // flag
      ";1;0;*;41424344\n",          // no name
      "A;1;0;*;41424344;;whole\n",  // whole content, but not from the start
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(parseSignatureList(std::string("# first\n") + text, &error)) << text;
    EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
  }
}

TEST(VdlFormat, ManifestsReadBackAndRefuseWhatIsNotOurs) {
  Manifest m;
  m.dataVersion = "5.87";
  m.releaseDate = {2026, 12, 1};
  m.threatCount = 7;
  m.expires = Date{2027, 3, 1};
  // Version bounds carry one number shifted up by 16 bits and the other below it: 1u << 16 | 9 is
  // 65545. Only the second entry ends in true, and it is the one mainIndex has to find.
  m.files = {{"main.vdb", 0, {2026, 12, 1}, {1u << 16, 2u << 16}, false},
             {"arch.v", 3, {2026, 11, 2}, {1u << 16, 1u << 16 | 9}, true}};
  auto back = parseManifest(writeManifest(m));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->dataVersion, "5.87");
  EXPECT_EQ(back->expires, m.expires);
  ASSERT_EQ(back->files.size(), 2u);
  EXPECT_EQ(back->files[1].products.high, (1u << 16 | 9));
  EXPECT_EQ(back->mainIndex(), 1u);

  const char* bad[] = {
      "",
      "QuarixVDL 2\n",
      "QuarixVDL 1\nDataVersion 1\nReleaseDate 2026-01-01\nThreatCount 1\n",  // no file
      "QuarixVDL 1\nDataVersion 1\nReleaseDate 2026-13-01\nThreatCount 1\nFile a type=0 date=2026-01-01 "
      "products=1.0-1.9\n",
      "QuarixVDL 1\nDataVersion 1\nReleaseDate 2026-01-01\nThreatCount 1\nFile ../a type=0 date=2026-01-01 "
      "products=1.0-1.9\n",
      "QuarixVDL 1\nDataVersion 1\nReleaseDate 2026-01-01\nThreatCount 1\nFile a type=2 date=2026-01-01 "
      "products=1.0-1.9\n",
      "QuarixVDL 1\nDataVersion 1\nReleaseDate 2026-01-01\nThreatCount 1\nFile a type=0 date=2026-01-01\n",
  };
  for (const char* text : bad) EXPECT_FALSE(parseManifest(text)) << text;
}

TEST(VdlFormat, DatesCountDaysAndWeekdays) {
  // January's 31 days and February's 28 make 59. With the dates swapped the count is negative, and
  // 29 February 2024 makes the second distance 2.
  EXPECT_EQ(daysBetween({2026, 1, 1}, {2026, 3, 1}), 59);
  EXPECT_EQ(daysBetween({2024, 3, 1}, {2024, 2, 28}), -2);
  // Sunday is 0: 1 January 1970 was a Thursday, hence 4.
  EXPECT_EQ(dayOfWeek({1970, 1, 1}), 4);
  EXPECT_EQ(dayOfWeek({2026, 12, 27}), 0);
}

}  // namespace
}  // namespace vdl
