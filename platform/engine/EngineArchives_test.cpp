/*
 * Builds archives in memory, sweeps them and compares each outcome with one expected line. The
 * tests put bytes, engine options and the expected line into ArchiveCase records and hand them to
 * runCases, which sweeps them as a file and again as a buffer. summary flattens an outcome into
 * one string, so a single comparison covers the result code, the threats, their order and their
 * places.
 */
#include <gtest/gtest.h>

#include "platform/engine/EngineTestSupport.h"
#include "testing/enginefixture/ArchiveMaker.h"

namespace engine_test {
namespace {

using enginefixture::EngineObject;
using enginefixture::Found;
using enginefixture::SparseTarMember;
using enginefixture::SweepOutcome;
using enginefixture::TarNaming;
using enginefixture::TarSparse;
using enginefixture::ZipMember;

// Registration must happen before RUN_ALL_TESTS, which an initialiser at namespace scope ensures;
// GoogleTest then owns the object.
const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LoadedEngine);

const std::string kMarker(enginefixture::kThreatMarker);

// Fills from 19 consecutive characters starting at seed, the same bytes on every run: with 'k',
// byte 0 is 'k', byte 1 is 'p' and byte 7 is '|' ((35 + 1) % 19 = 17 further on). The sequence
// repeats every 133 bytes, so it deflates strongly, which matters where a limit is set.
std::string text(size_t size, char seed = 'k') {
  std::string t(size, '\0');
  for (size_t i = 0; i < size; ++i) t[i] = static_cast<char>(seed + (i * 5 + i / 7) % 19);
  return t;
}

// Overwrites instead of inserting, so the length stays size as long as at + kMarker.size() <=
// size; nearer the end the string would grow.
std::string withMarkerAt(size_t size, size_t at) {
  std::string t = text(size);
  t.replace(at, kMarker.size(), kMarker);
  return t;
}

// An entry that ends in a bare '@' has an empty location: the threat was found in the outermost
// bytes, not in a member.
std::string summary(const SweepOutcome& o) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(o.result));
  std::string out = code;
  for (const Found& f : o.found) out += " " + f.name + "@" + f.location;
  return out;
}

// One archive with its expected summary. An empty options list leaves the engine object at its
// defaults.
struct ArchiveCase {
  const char* what;
  std::string bytes;
  std::string expected;
  std::vector<std::pair<const char*, const char*>> options = {};
};

// Every case gets an engine object of its own, so its options cannot affect the next one. A
// refused option leaves this function through ASSERT_EQ, and the cases after it are then not run.
void runCases(const std::vector<ArchiveCase>& cases) {
  testkit::TempDir dir("engine-archives");
  for (const ArchiveCase& c : cases) {
    EngineObject engine(LoadedEngine::library());
    for (auto [name, value] : c.options) ASSERT_EQ(engine.set(name, value), QAVI_S_OK) << name;
    const auto path = enginefixture::writeFile(dir.path() / "case", c.bytes);
    EXPECT_EQ(summary(engine.sweepFile(path)), c.expected) << c.what;
    EXPECT_EQ(summary(engine.sweepBuffer(c.bytes)), c.expected) << c.what << " (buffer)";
  }
}

TEST(EngineArchives, MarkersAreFoundInsideEveryFormatAndLevel) {
  const std::string inner = enginefixture::makeZip({{"x.txt", "clean"}, {"deep.txt", withMarkerAt(300, 40)}});
  // The marker starts at 1048576 - 10 = 1048566, so it straddles the 1 MiB boundary and is missed
  // by a search that forgets the end of the previous block.
  const std::string big = withMarkerAt(3 << 20, (1 << 20) - 10);  // across the reading blocks of the member
  // 130 + 11 = 141 characters do not fit the 100-byte ustar name field, so the name needs the
  // prefix field, a pax record or a GNU long name; all three must give the same location.
  const std::string longName = std::string(130, 'n') + "/member.txt";
  // A location joins the names of the levels with '/', and a gzip layer appears as "gzip". Several
  // gzip members count as one stream, so a marker split after 20 bytes is whole again once both
  // are inflated.
  runCases({
      {"top level", withMarkerAt(1000, 10), "0x00040203 Quarix-Test-Threat@"},
      {"zip, stored", enginefixture::makeZip({{"a.txt", "clean", false}, {"b.txt", kMarker, false}}),
       "0x00040203 Quarix-Test-Threat@b.txt"},
      {"zip, deflated", enginefixture::makeZip({{"a.txt", withMarkerAt(5000, 4000)}}),
       "0x00040203 Quarix-Test-Threat@a.txt"},
      {"zip, data descriptor", enginefixture::makeZip({{"d.txt", kMarker, true, true}}),
       "0x00040203 Quarix-Test-Threat@d.txt"},
      {"zip64", enginefixture::makeZip({{"s.txt", "x"}, {"z.txt", withMarkerAt(900, 1), true, true}}, true),
       "0x00040203 Quarix-Test-Threat@z.txt"},
      {"zip, two levels deep", enginefixture::makeZip({{"inner.zip", inner, false}}),
       "0x00040203 Quarix-Test-Threat@inner.zip/deep.txt"},
      {"zip, across blocks inside a member", enginefixture::makeZip({{"big.bin", big}}),
       "0x00040203 Quarix-Test-Threat@big.bin"},
      {"gzip", enginefixture::gzip(withMarkerAt(2000, 3)), "0x00040203 Quarix-Test-Threat@gzip"},
      {"gzip, several members", enginefixture::gzip("first") + enginefixture::gzip(kMarker),
       "0x00040203 Quarix-Test-Threat@gzip"},
      {"gzip, marker split between members",
       enginefixture::gzip(kMarker.substr(0, 20)) + enginefixture::gzip(kMarker.substr(20)),
       "0x00040203 Quarix-Test-Threat@gzip"},
      {"tar, ustar", enginefixture::makeTar({{"a", "clean"}, {"dir/b", kMarker}}),
       "0x00040203 Quarix-Test-Threat@dir/b"},
      {"tar, ustar prefix", enginefixture::makeTar({{longName, kMarker}}),
       "0x00040203 Quarix-Test-Threat@" + longName},
      {"tar, pax path", enginefixture::makeTar({{longName, kMarker}}, TarNaming::kPax),
       "0x00040203 Quarix-Test-Threat@" + longName},
      {"tar, GNU long name", enginefixture::makeTar({{longName, kMarker}}, TarNaming::kGnuLongName),
       "0x00040203 Quarix-Test-Threat@" + longName},
      {"tar.gz, across blocks", enginefixture::gzip(enginefixture::makeTar({{"big", big}})),
       "0x00040203 Quarix-Test-Threat@gzip/big"},
      {"tar in zip in tar.gz",
       enginefixture::gzip(enginefixture::makeTar(
           {{"p.zip", enginefixture::makeZip({{"t.tar", enginefixture::makeTar({{"m", kMarker}})}})}})),
       "0x00040203 Quarix-Test-Threat@gzip/p.zip/t.tar/m"},
      {"clean archives", enginefixture::makeZip({{"a", text(100000)}, {"b", ""}}), "0x00000000"},
  });
}

// With its format off, an archive adds no level to the location and is searched as it lies. Stored
// zip members and tar entries are verbatim copies, so the marker still shows; compressed data hide
// it and the sweep ends clean.
TEST(EngineArchives, AFormatSwitchedOffIsSweptAsPlainBytes) {
  const std::string stored = enginefixture::makeZip({{"b.txt", kMarker, false}});
  const std::string deflated = enginefixture::makeZip({{"b.txt", withMarkerAt(3000, 7)}});
  const std::string tar = enginefixture::makeTar({{"b", kMarker}});
  runCases({
      {"zip off, stored member: the marker is in the bytes",
       stored,
       "0x00040203 Quarix-Test-Threat@",
       {{"Zip", "0"}}},
      {"zip off, deflated member: nothing to see", deflated, "0x00000000", {{"Zip", "0"}}},
      {"gzip off", enginefixture::gzip(kMarker), "0x00000000", {{"GZip", "0"}}},
      {"tar off", tar, "0x00040203 Quarix-Test-Threat@", {{"Tar", "0"}}},
      {"tar.gz with tar off: the gzip content is plain",
       enginefixture::gzip(tar),
       "0x00040203 Quarix-Test-Threat@gzip",
       {{"Tar", "0"}}},
  });
}

// An unreadable member decides the result only when no threat is found; a marker in a later member
// still wins over it.
TEST(EngineArchives, UnreadableMembersAnswerTheirCodesUnlessAThreatIsFound) {
  const std::string zip = enginefixture::makeZip({{"a", "clean"}, {"b", text(5000)}});
  std::string truncatedGzip = enginefixture::gzip(text(50000));
  truncatedGzip.resize(truncatedGzip.size() / 2);
  std::string badTar = enginefixture::makeTar({{"a", "clean"}});
  // Byte 10 is in the 100-byte name field, which the checksum covers.
  badTar[10] ^= 0x11;  // the header no longer matches its checksum
  std::string cutTar = enginefixture::makeTar({{"a", text(4000)}});
  // Leaves the 512-byte header and 1536 of the 4000 bytes it promises.
  cutTar.resize(2048);
  ZipMember encrypted{"secret", "whatever"};
  encrypted.encrypted = true;
  ZipMember bzip2{"packed", "whatever", false};
  bzip2.method = 12;
  ZipMember badCrc{"crc", text(3000)};
  badCrc.badCrc = true;
  // Taking 30 bytes off the zip removes its end record, which is 22 bytes long without a comment.
  // The next case keeps that record but only 40 + 60 = 100 bytes in all, so the directory offset
  // written for the whole archive no longer fits.
  runCases({
      {"encrypted member", enginefixture::makeZip({{"a", "clean"}, encrypted}), "0x80040212"},
      {"encrypted member beside a threat", enginefixture::makeZip({encrypted, {"t", kMarker}}),
       "0x00040203 Quarix-Test-Threat@t"},
      {"unknown method", enginefixture::makeZip({bzip2}), "0x8004020f"},
      {"CRC mismatch", enginefixture::makeZip({badCrc}), "0x8004021a"},
      {"CRC mismatch beside a threat", enginefixture::makeZip({badCrc, {"t", kMarker, false}}),
       "0x00040203 Quarix-Test-Threat@t"},
      {"zip cut short", zip.substr(0, zip.size() - 30), "0x8004021a"},
      {"zip directory pointing past the end", zip.substr(0, 40) + zip.substr(zip.size() - 60), "0x8004021a"},
      {"gzip cut short", truncatedGzip, "0x8004021a"},
      {"tar header damaged", badTar, "0x8004021a"},
      {"tar cut inside an entry", cutTar, "0x8004021a"},
  });
}

// Each limit has its own code: depth 0x80040240, member count 0x80040241, expanded bytes
// 0x80040242, ratio 0x80040243. Depth is reported even without EnableAutoStop. With
// kQaviOptionLimitsAreThreats the limit becomes a detection named after it, unless a real threat
// is found.
TEST(EngineArchives, ALimitReachedIsSaidAndNamesTheLimit) {
  const std::string zeros(64u << 20, '\0');
  const std::string ratioBomb = enginefixture::makeZip({{"zeros", zeros}});
  // 4194304 bytes against the 1048576 set in its case. Repeating text also has a high ratio, so
  // that case raises the ratio limit to let the byte limit be reached first.
  const std::string fourMiB = enginefixture::makeZip({{"data", text(4u << 20)}});
  const std::string many =
      enginefixture::makeZip({{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"5", "e"}});
  std::vector<ZipMember> stored;
  for (int i = 0; i < 5; ++i) stored.push_back({std::to_string(i), "s", false});
  std::vector<enginefixture::TarMember> files;
  for (int i = 0; i < 50; ++i) files.push_back({"man/page" + std::to_string(i), text(300)});
  std::string nested = enginefixture::makeZip({{"m", kMarker}});
  // Four stored wrappers make five levels. The innermost member m is deflated, so when a depth
  // limit of 3 leaves the deeper levels as plain bytes, the marker does not show and the depth
  // code remains.
  for (int i = 0; i < 4; ++i) nested = enginefixture::makeZip({{"level.zip", nested, false}});
  const std::vector<std::pair<const char*, const char*>> on = {{"EnableAutoStop", "1"}};
  const std::vector<std::pair<const char*, const char*>> three = {{"EnableAutoStop", "1"},
                                                                  {kQaviOptionMaxMembers, "3"}};
  // In the last case the location is empty although the member is called t: the marker is found in
  // the archive's raw bytes, where a stored member lies verbatim.
  runCases({
      {"expansion ratio", ratioBomb, "0x80040243", on},
      {"expanded bytes",
       fourMiB,
       "0x80040242",
       {{"EnableAutoStop", "1"},
        {kQaviOptionMaxExpandedBytes, "1048576"},
        {kQaviOptionMaxExpansionRatio, "100000"}}},
      {"deflated members past the count", many, "0x80040241", three},
      {"stored members do not count", enginefixture::makeZip(stored), "0x00000000", three},
      {"a tar of many small files is no bomb", enginefixture::gzip(enginefixture::makeTar(files)),
       "0x00000000", three},
      {"depth", nested, "0x80040240", {{"EnableAutoStop", "1"}, {kQaviOptionMaxDepth, "3"}}},
      {"gzip ratio", enginefixture::gzip(zeros), "0x80040243", on},
      // Without auto-stop the same archives are swept to their end; depth still counts.
      {"ratio, no auto-stop", ratioBomb, "0x00000000"},
      {"depth, no auto-stop: deeper levels are plain bytes, and said",
       nested,
       "0x80040240",
       {{kQaviOptionMaxDepth, "3"}}},
      {"depth within the limit", nested,
       "0x00040203 Quarix-Test-Threat@level.zip/level.zip/level.zip/level.zip/m", on},
      {"a limit as a threat",
       nested,
       "0x00040203 Quarix-Limits-Exceeded.depth@",
       {{kQaviOptionMaxDepth, "3"}, {kQaviOptionLimitsAreThreats, "1"}}},
      {"a threat wins over the limit",
       enginefixture::makeZip({{"zeros", zeros}, {"t", kMarker, false}}),
       "0x00040203 Quarix-Test-Threat@",
       {{"EnableAutoStop", "1"}, {kQaviOptionLimitsAreThreats, "1"}}},
  });
}

// What an archive holds is found whatever its reading meets: damage, a
// limit, a format the reader must know. The archives are made here, small.
TEST(EngineArchives, HostileArchivesHideNothingTheirBytesHold) {
  constexpr uint64_t kGiB = 1ull << 30;
  // Claims 10 GiB but stores only two short pieces; the empty chunk at 10 GiB marks the end. The
  // marker must be found through the member, behind almost 5 GiB of hole.
  const SparseTarMember sparse{
      "disk.img", 10 * kGiB, {{0, "boot"}, {5 * kGiB, "x" + kMarker}, {10 * kGiB, ""}}};
  SparseTarMember manyChunks{"many.img", 1 << 20, {}};
  // An old GNU header holds 4 map entries and each extension block 21 more, so entry 27 is past
  // the first 25 and needs the second extension block.
  for (uint64_t i = 0; i < 30; ++i) manyChunks.chunks.push_back({i * 4096, i == 27 ? kMarker : text(100)});
  std::string badSum = enginefixture::makeTar({{"a", text(700)}, {"b", kMarker}});
  // The first entry takes 512 bytes of header and 1024 of data (700 rounded up to whole blocks),
  // so the second header starts at 1536.
  badSum[512 + 1024 + 3] ^= 0x20;  // the second header no longer matches its checksum
  std::string nested = enginefixture::makeZip({{"m", kMarker}});
  // Makes 51 deflated levels, so the outer bytes do not show the marker and the depth code is all
  // there is to report.
  for (int i = 0; i < 50; ++i) nested = enginefixture::makeZip({{"level.zip", nested}});
  std::string cutGzip = enginefixture::gzip(kMarker + text(200000));
  cutGzip.resize(cutGzip.size() / 2);
  const std::string storedZip = enginefixture::makeZip({{"a", "clean", false}, {"t", kMarker, false}});
  const std::vector<std::pair<const char*, const char*>> on = {{"EnableAutoStop", "1"}};
  // Eleven octal digits hold at most 8 GiB - 1, so 8 GiB is the first size that needs base-256;
  // both promise far more than the marker that follows. Cutting 22 bytes off the stored zip
  // removes exactly its end record. The hand-made zip has an end record of 4 + 18 = 22 bytes whose
  // zero counts list no member, so only the raw bytes can give the marker away.
  runCases({
      {"GNU sparse (old), 10 GiB", enginefixture::makeSparseTar(sparse, TarSparse::kOldGnu),
       "0x00040203 Quarix-Test-Threat@disk.img", on},
      {"GNU sparse 1.0, 10 GiB", enginefixture::makeSparseTar(sparse, TarSparse::kPax10),
       "0x00040203 Quarix-Test-Threat@disk.img", on},
      {"GNU sparse (old), map in extension blocks",
       enginefixture::makeSparseTar(manyChunks, TarSparse::kOldGnu), "0x00040203 Quarix-Test-Threat@many.img",
       on},
      {"GNU sparse 1.0 in a tar.gz",
       enginefixture::gzip(enginefixture::makeSparseTar(sparse, TarSparse::kPax10)),
       "0x00040203 Quarix-Test-Threat@gzip/disk.img", on},
      {"pax size", enginefixture::makeTarStatingSize("m", kMarker, kMarker.size(), true),
       "0x00040203 Quarix-Test-Threat@m", on},
      {"8 GiB size field, base-256", enginefixture::makeTarStatingSize("m", kMarker, 8 * kGiB),
       "0x00040203 Quarix-Test-Threat@m", on},
      {"8 GiB size field, octal", enginefixture::makeTarStatingSize("m", kMarker, 8 * kGiB - 1),
       "0x00040203 Quarix-Test-Threat@m", on},
      {"bad header checksum", badSum, "0x00040203 Quarix-Test-Threat@", on},
      {"bad header checksum, no threat", badSum.substr(0, 512 + 1024), "0x00000000", on},
      {"gzip cut short", cutGzip, "0x00040203 Quarix-Test-Threat@gzip", on},
      {"damaged tar in a gzip bomb", enginefixture::gzip(badSum + std::string(64u << 20, '\0')),
       "0x00040203 Quarix-Test-Threat@gzip", on},
      {"zip without its directory", storedZip.substr(0, storedZip.size() - 22),
       "0x00040203 Quarix-Test-Threat@", on},
      {"zip with an empty directory, in a gzip",
       enginefixture::gzip("PK\x03\x04" + kMarker + "PK\x05\x06" + std::string(18, '\0')),
       "0x00040203 Quarix-Test-Threat@gzip", on},
      {"50 nested zips", nested, "0x80040240", on},
      {"50 nested zips, no auto-stop", nested, "0x80040240"},
      {"stored marker after a bomb member",
       enginefixture::makeZip({{"zeros", std::string(64u << 20, '\0')}, {"t", kMarker, false}}),
       "0x00040203 Quarix-Test-Threat@", on},
      {"archives off: the same bytes",
       badSum,
       "0x00040203 Quarix-Test-Threat@",
       {{"Tar", "0"}, {"Zip", "0"}, {"GZip", "0"}}},
  });
}

TEST(EngineArchives, TheStandardTestFileIsKnownWhereverItLies) {
  const std::string eicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  ASSERT_EQ(eicar.size(), 68u);
  std::string oneByte = eicar;
  // Replaces the C of EICAR and keeps the length at 68.
  oneByte[30] = 'e';
  // Space, tab, CR, LF and Ctrl-Z may follow the text. The standard allows 128 characters in all,
  // so 68 + 61 = 129 is one too many.
  runCases({
      {"plain", eicar, "0x00040203 EICAR-Test-File@"},
      {"with trailing white space", eicar + " \t\r\n\x1A", "0x00040203 EICAR-Test-File@"},
      {"in a zip", enginefixture::makeZip({{"eicar.com", eicar}}), "0x00040203 EICAR-Test-File@eicar.com"},
      {"in a tar.gz", enginefixture::gzip(enginefixture::makeTar({{"eicar.com", eicar}})),
       "0x00040203 EICAR-Test-File@gzip/eicar.com"},
      {"one byte differs", oneByte, "0x00000000"},
      {"not at offset 0", " " + eicar, "0x00000000"},
      {"followed by more than white space", eicar + "\nmore", "0x00000000"},
      {"longer than the standard allows", eicar + std::string(61, ' '), "0x00000000"},
  });
}

}  // namespace
}  // namespace engine_test
