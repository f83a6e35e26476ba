#include <gtest/gtest.h>

#include "platform/engine/EngineTestSupport.h"
#include "testing/enginefixture/ArchiveMaker.h"

namespace engine_test {
namespace {

using enginefixture::EngineObject;
using enginefixture::Found;
using enginefixture::SweepOutcome;
using enginefixture::TarNaming;
using enginefixture::ZipMember;

const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LoadedEngine);

const std::string kMarker(enginefixture::kThreatMarker);

std::string text(size_t size, char seed = 'k') {
  std::string t(size, '\0');
  for (size_t i = 0; i < size; ++i) t[i] = static_cast<char>(seed + (i * 5 + i / 7) % 19);
  return t;
}

std::string withMarkerAt(size_t size, size_t at) {
  std::string t = text(size);
  t.replace(at, kMarker.size(), kMarker);
  return t;
}

std::string summary(const SweepOutcome& o) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08x", static_cast<unsigned>(o.result));
  std::string out = code;
  for (const Found& f : o.found) out += " " + f.name + "@" + f.location;
  return out;
}

struct ArchiveCase {
  const char* what;
  std::string bytes;
  std::string expected;
  std::vector<std::pair<const char*, const char*>> options = {};
};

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
  const std::string big = withMarkerAt(3 << 20, (1 << 20) - 10);  // across the reading blocks of the member
  const std::string longName = std::string(130, 'n') + "/member.txt";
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

TEST(EngineArchives, UnreadableMembersAnswerTheirCodesUnlessAThreatIsFound) {
  const std::string zip = enginefixture::makeZip({{"a", "clean"}, {"b", text(5000)}});
  std::string truncatedGzip = enginefixture::gzip(text(50000));
  truncatedGzip.resize(truncatedGzip.size() / 2);
  std::string badTar = enginefixture::makeTar({{"a", "clean"}});
  badTar[10] ^= 0x11;  // the header no longer matches its checksum
  std::string cutTar = enginefixture::makeTar({{"a", text(4000)}});
  cutTar.resize(2048);
  ZipMember encrypted{"secret", "whatever"};
  encrypted.encrypted = true;
  ZipMember bzip2{"packed", "whatever", false};
  bzip2.method = 12;
  ZipMember badCrc{"crc", text(3000)};
  badCrc.badCrc = true;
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

TEST(EngineArchives, AutoStopEndsASweepOverEachLimitAsAborted) {
  const std::string zeros(64u << 20, '\0');
  const std::string ratioBomb = enginefixture::makeZip({{"zeros", zeros}});
  const std::string fourMiB = enginefixture::makeZip({{"data", text(4u << 20)}});
  const std::string many =
      enginefixture::makeZip({{"1", "a"}, {"2", "b"}, {"3", "c"}, {"4", "d"}, {"5", "e"}});
  std::string nested = enginefixture::makeZip({{"m", kMarker}});
  for (int i = 0; i < 4; ++i) nested = enginefixture::makeZip({{"level.zip", nested, false}});
  const std::vector<std::pair<const char*, const char*>> on = {{"EnableAutoStop", "1"}};
  runCases({
      {"expansion ratio", ratioBomb, "0x80040231", on},
      {"expanded bytes",
       fourMiB,
       "0x80040231",
       {{"EnableAutoStop", "1"},
        {kQaviOptionMaxExpandedBytes, "1048576"},
        {kQaviOptionMaxExpansionRatio, "100000"}}},
      {"member count", many, "0x80040231", {{"EnableAutoStop", "1"}, {kQaviOptionMaxMembers, "3"}}},
      {"depth", nested, "0x80040231", {{"EnableAutoStop", "1"}, {kQaviOptionMaxDepth, "3"}}},
      {"gzip ratio", enginefixture::gzip(zeros), "0x80040231", on},
      // Without auto-stop the same archives are swept to their end.
      {"ratio, no auto-stop", ratioBomb, "0x00000000"},
      {"depth, no auto-stop: deeper levels are plain bytes",
       nested,
       "0x00000000",
       {{kQaviOptionMaxDepth, "3"}}},
      {"depth within the limit", nested,
       "0x00040203 Quarix-Test-Threat@level.zip/level.zip/level.zip/level.zip/m", on},
  });
}

}  // namespace
}  // namespace engine_test
