// Signatures in the public formats: the compiler's readers and their account,
// signature containers, and what the engine detects with the compiled set.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/engine/EngineTestSupport.h"
#include "platform/engine/compiler/SignatureContainer.h"
#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "testing/enginefixture/SignatureFiles.h"

namespace engine_test {
namespace {

using enginefixture::hexOf;
using enginefixture::md5Hex;
using vdlc::Refusal;

// A well-formed MD5 to build hash lines from, so that a line fails only in the field its case is
// about. One case spoils the hash itself by putting "zz" over its first two digits.
const std::string kMd5 = md5Hex("x");

using Lines = std::vector<std::string>;

// Serves the limit on gaps: repeated("{1}45", 65) appends 65 one-byte gaps to a pattern that is
// otherwise valid.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Each source holds its malformed lines first and one valid line last. A reader that gave up at
// the first bad line would lose the valid one, and a reader that lost count would report wrong
// line numbers.
TEST(EngineSignatures, MalformedLinesAreRefusedOneByOneAndTheRestIsCompiled) {
  struct Bad {
    const char* file;
    std::string line;
    const char* reason;
  };
  // The rows are grouped by file, with the files in alphabetical order, because refusals are
  // compared as an ordered vector and the sources are handed over from a sorted map. A new row has
  // to join its file's group.
  const Bad bad[] = {
      {"bad.hdb", "0123:4:Short", "not an MD5 hash"},
      {"bad.hdb", "zz" + kMd5.substr(2) + ":4:BadHex", "bad hash"},
      {"bad.hdb", kMd5 + ":*:AnySize", "size \"*\" only in .hsb"},
      {"bad.hdb", kMd5 + ":x:BadSize", "bad size"},
      {"bad.hdb", kMd5 + ":4", "expected hash:size:name[:flevel]"},
      {"bad.hdb", kMd5 + ":4:Level:x", "bad functionality level"},
      {"bad.hdb", kMd5 + ":4:" + std::string(127, 'n'), "bad name"},
      {"bad.hsb", kMd5 + ":4:Md5InHsb", "not a SHA-1 or SHA-256 hash"},
      {"bad.ndb", "N:0:*:414243", "no run of four fixed bytes"},
      {"bad.ndb", "N:0:*:414243??44", "no run of four fixed bytes"},
      {"bad.ndb", "N:0:*:41424344*", "a pattern may not begin or end with a gap"},
      {"bad.ndb", "N:0:*:{2}41424344", "a pattern may not begin or end with a gap"},
      {"bad.ndb", "N:0:*:414243444", "odd number of hexadecimal digits"},
      {"bad.ndb", "N:0:*:4142434g", "not a hexadecimal digit"},
      {"bad.ndb", "N:0:*:41424344{3-1}45", "gap range ends before it begins"},
      {"bad.ndb", "N:0:*:41424344{x}45", "bad gap"},
      {"bad.ndb", "N:0:*:41424344{-}45", "bad gap"},
      {"bad.ndb", "N:0:*:41424344{2-3", "unclosed {"},
      {"bad.ndb", "N:0:*:41424344{99999999}45", "gap too long"},
      {"bad.ndb", "N:0:*:41424344" + repeated("{1}45", 65), "too many gaps"},
      {"bad.ndb", "N:0:*:41424344(45|4647)", "alternatives of different lengths"},
      {"bad.ndb", "N:0:*:41424344(4?|46)", "an alternative holds fixed bytes only"},
      {"bad.ndb", "N:0:*:41424344(45|46", "unclosed ("},
      {"bad.ndb", "N:0:*:41424344(45)", "one alternative only"},
      {"bad.ndb", "N:x:*:41424344", "bad target"},
      {"bad.ndb", "N:0:EOF-x:41424344", "bad offset"},
      {"bad.ndb", "N:0:1,x:41424344", "bad offset shift"},
      {"bad.ndb", "N:0:*", "expected name:target:offset:hexsig[:min_flevel[:max_flevel]]"},
      {"bad.ndb", "N:0:*:41424344:20:10", "functionality levels out of order"},
      {"bad.ndb", ":0:*:41424344", "bad name"},
  };
  std::map<std::string, std::string> texts;
  std::vector<Refusal> expected;
  for (const Bad& b : bad) {
    std::string& text = texts[b.file];
    text += b.line + "\n";
    expected.push_back({b.file, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), b.reason});
  }
  // The comment and the blank line must produce no refusal. The valid lines also carry the
  // optional trailing fields, and the .ndb line ends in CRLF, so the carriage return must not
  // spoil the last level, 255.
  texts["bad.hdb"] += "# a comment, then a blank line\n\n" + kMd5 + ":1:Good.Hdb:51\n";
  texts["bad.hsb"] += enginefixture::sha1Hex("x") + ":*:Good.Hsb\n";
  texts["bad.ndb"] += "Good.Ndb:0:*:41424344:51:255\r\n";
  vdl::CompileOptions options;
  const auto report = enginefixture::addSources(options, {texts.begin(), texts.end()});
  EXPECT_EQ(report.refused, expected);
  EXPECT_EQ(report.compiled, (std::map<std::string, size_t>{{"bad.hdb", 1}, {"bad.hsb", 1}, {"bad.ndb", 1}}));
  // One list comes out per source that yielded a signature. The assertion stops the test here,
  // since the lines below index into the vector and dereference its first entry.
  ASSERT_EQ(options.lists.size(), 3u);
  // The output name keeps the source's extension with a dash for the dot, so bad.hdb and a bad.ndb
  // beside it do not end up under the same name.
  EXPECT_EQ(options.lists[0].fileName, "bad-hdb.vdb");
  ASSERT_TRUE(options.lists[0].signatures);
  EXPECT_EQ(options.lists[0].signatures->at(0).name, "Good.Hdb");
  EXPECT_EQ(options.lists[0].signatures->at(0).threatClass, 1);
}

// Skipping differs from refusing: a well-formed signature of an unsupported kind is only counted
// by its reason. In main.ndb one line of three is compiled, the other two being skipped for their
// target and for their offset. main.info and COPYING show up in no count.
TEST(EngineSignatures, TypesTheEngineCannotUseAreCountedAndSkipped) {
  const std::string container = enginefixture::makeSignatureContainer({
      {"main.info", "ClamAV-VDB:...\nmain.ndb:1234\n"},
      {"COPYING", "licence text\n"},
      {"main.ldb", "Logical.One;Target:0;0;41424344\nLogical.Two;Target:0;0;45464748\n"},
      {"main.cbc", "ClamBCaa...\n"},
      {"main.mdb", "1024:" + kMd5 + ":Section.One\n"},
      {"main.idb", "Icon.One:1:2:3\n"},
      {"main.ndb", "Typed:1:*:41424344\nEntry:0:EP+10:41424344\nPlain:0:*:41424344\n"},
      {"main.hdb", kMd5 + ":1:Hashed\n"},
  });
  vdl::CompileOptions options;
  const auto report = enginefixture::addSources(
      options, {{"main.cvd", container}, {"daily.ldb", "Logical.Three;x;0;41424344\n"}});
  // Nothing is refused, even the daily.ldb line with "x" in its second field: the line is counted
  // as a logical signature.
  EXPECT_EQ(report.refused, std::vector<Refusal>{});
  // Members of a container are reported as container/member, while a plain source goes by its file
  // name alone.
  EXPECT_EQ(report.compiled,
            (std::map<std::string, size_t>{{"main.cvd/main.hdb", 1}, {"main.cvd/main.ndb", 1}}));
  // The counts are summed over the sources: the 3 logical signatures are two from main.ldb inside
  // the container and one from daily.ldb.
  EXPECT_EQ(report.skipped, (std::map<std::string, size_t>{
                                {"bytecode (.cbc)", 1},
                                {"icon signatures (.idb)", 1},
                                {"logical signatures (.ldb)", 3},
                                {"offset relative to an executable's layout", 1},
                                {"PE-section hashes (.mdb)", 1},
                                {"target 1 (a file type the engine does not know)", 1},
                            }));
  // Without a key the container is still compiled, but the account says that its signature went
  // unchecked.
  EXPECT_EQ(report.notes,
            std::vector<std::string>{"main.cvd: digital signature not checked: no signature key set "
                                     "(install setting engine/SignatureDataKey)"});
  // Both compiled members land in a single list named after the container, and daily.ldb gets none
  // because nothing in it was compiled.
  ASSERT_EQ(options.lists.size(), 1u);
  EXPECT_EQ(options.lists[0].fileName, "main-cvd.vdb");
}

// Checks the two guards of a container separately. The MD5 in the header is compared with or
// without a key; the digital signature is compared only when a key is given, and then an unsigned
// container is refused too.
TEST(EngineSignatures, ContainersAreCheckedByTheirMd5AndTheSignatureKey) {
  // Two separate key pairs: a container signed with the second must fail against the public half
  // of the first.
  const enginefixture::ContainerKey right, other;
  const std::vector<enginefixture::TarMember> files{{"main.hdb", kMd5 + ":1:Hashed\n"}};
  struct Case {
    const char* what;
    std::string container;
    std::optional<std::string> key;
    std::string refusal;  // empty: compiled
  };
  // The third argument of makeSignatureContainer replaces the MD5 in the header, here with the
  // hash of unrelated text. The two last rows hold no usable container at all and must give
  // different messages, one for a wrong beginning and one for a text cut short.
  const Case cases[] = {
      {"right key", enginefixture::makeSignatureContainer(files, &right), right.publicPem(), ""},
      {"no key", enginefixture::makeSignatureContainer(files), std::nullopt, ""},
      {"unknown key", enginefixture::makeSignatureContainer(files, &other), right.publicPem(),
       "the digital signature does not match the signature key"},
      {"bad MD5", enginefixture::makeSignatureContainer(files, &right, md5Hex("other")), right.publicPem(),
       "the body's MD5 is not the header's"},
      {"bad MD5 without a key", enginefixture::makeSignatureContainer(files, nullptr, md5Hex("other")),
       std::nullopt, "the body's MD5 is not the header's"},
      {"key not PEM", enginefixture::makeSignatureContainer(files, &right), "not a key",
       "the signature key (install setting engine/SignatureDataKey) is not a PEM public key"},
      {"unsigned", enginefixture::makeSignatureContainer(files), right.publicPem(),
       "the digital signature is not base64"},
      {"not a container", std::string(600, 'x'), std::nullopt, "not a signature container"},
      {"short", "ClamAV-VDB:1", std::nullopt, "shorter than its header"},
  };
  for (const Case& c : cases) {
    // Fresh options for each case, so that a list left by an accepted container cannot hide that a
    // refused one added something.
    vdl::CompileOptions options;
    const auto report = enginefixture::addSources(options, {{"daily.cld", c.container}}, c.key);
    if (c.refusal.empty()) {
      EXPECT_EQ(report.refused, std::vector<Refusal>{}) << c.what;
      EXPECT_EQ(report.compiled.at("daily.cld/main.hdb"), 1u) << c.what;
      // The note about an unchecked signature is expected exactly when no key was passed.
      EXPECT_EQ(report.notes.size(), c.key ? 0u : 1u) << c.what;
    } else {
      EXPECT_EQ(report.refused, (std::vector<Refusal>{{"daily.cld", 0, c.refusal}})) << c.what;
      EXPECT_TRUE(options.lists.empty()) << c.what;
    }
  }
}

// Runs the real compiler program three times on the same inputs: with no key installed, with the
// matching key and with a foreign one. Only the setting changes between the runs, so each
// difference in the printed account comes from the key.
TEST(EngineSignatures, TheCompilerTakesItsKeyFromTheInstallSettingAndPrintsItsAccount) {
  testkit::SandboxRoot root;
  const enginefixture::ContainerKey key;
  const auto inputs = root.path() / "inputs";
  const auto cvd = enginefixture::writeFile(
      inputs / "main.cvd", enginefixture::makeSignatureContainer({{"main.hdb", kMd5 + ":1:Hashed\n"}}, &key));
  // The second line has only two fixed bytes and is refused in each run, which shows that refused
  // lines do not make the program fail.
  const auto ndb = enginefixture::writeFile(inputs / "extra.ndb", "Good:0:*:41424344\nBad:0:*:4142\n");
  // Returns the lines the compiler printed. If it cannot be started the result is empty, and the
  // caller's comparison fails.
  auto run = [&] {
    platform::SpawnOptions options;
    options.path = QUARIX_VDLC;
    options.arguments = {"--out", (root.path() / "out").string(), cvd.string(), ndb.string()};
    options.pipeStdout = true;
    // Points the child at the sandbox, so that it looks for the key setting there and not in a
    // real installation.
    options.environment["QUARIX_ROOT"] = root.path().string();
    auto child = platform::ChildProcess::spawn(options);
    std::vector<std::string> out;
    if (!child) return out;
    while (auto line = child->readStdoutLine(std::chrono::seconds(60))) out.push_back(*line);
    // The output is read to its end before waiting, since a child blocked on a full pipe would not
    // exit.
    auto status = child->wait(std::chrono::seconds(60));
    EXPECT_TRUE(status && status->success());
    return out;
  };
  const std::string written = "2 threats in 2 files written to " + (root.path() / "out").string();
  // Compiled sources are printed in name order, although main.cvd comes first on the command line;
  // refusals, notes and the total follow.
  EXPECT_EQ(run(),
            Lines({"compiled 1 signatures from extra.ndb", "compiled 1 signatures from main.cvd/main.hdb",
                   "refused extra.ndb:2: no run of four fixed bytes",
                   "main.cvd: digital signature not checked: no signature key set (install setting "
                   "engine/SignatureDataKey)",
                   written}));
  const auto settings = platform::installSettingsPath(vdlc::kSignatureKeyGroup);
  // The settings folder is made only now, after the first run had to do without a key.
  std::filesystem::create_directories(settings.parent_path());
  // An ASSERT in a lambda only leaves the lambda, and it needs a void return. A failed write is
  // therefore recorded as a failure, while the test goes on to the next run.
  const auto write = [&](const std::string& pem) {
    ASSERT_TRUE(platform::plist::write(settings,
                                       platform::Value(platform::Dictionary{{vdlc::kSignatureKeyName, pem}}),
                                       platform::plist::Format::Xml));
  };
  // With the matching key the output is the same as before except that the note is gone.
  write(key.publicPem());
  EXPECT_EQ(run(),
            Lines({"compiled 1 signatures from extra.ndb", "compiled 1 signatures from main.cvd/main.hdb",
                   "refused extra.ndb:2: no run of four fixed bytes", written}));
  // A newly generated key replaces the installed one, so main.cvd is refused and the total drops
  // to 1 threat in 1 file. Refusals come in command line order, main.cvd before extra.ndb.
  write(enginefixture::ContainerKey().publicPem());
  EXPECT_EQ(run(), Lines({"compiled 1 signatures from extra.ndb",
                          "refused main.cvd: the digital signature does not match the signature key",
                          "refused extra.ndb:2: no run of four fixed bytes",
                          "1 threats in 1 files written to " + (root.path() / "out").string()}));
}

// A signature of each form, with a file it matches and one that differs
// from a match by about a byte.
struct Detectable {
  // For the hash kinds the signature line contains the name as well, and the two must agree,
  // because the expected output is built from this field.
  const char* name;
  std::string kind;  // "ndb" (then `signature` is offset:hexsig), "hdb", "hsb" (the hash line)
  std::string signature;
  std::string hit;  // empty: no file matches
  std::string miss;
};

std::string hexText(std::string_view text) { return hexOf(text); }

std::vector<Detectable> detectables() {
  const std::string far(3u << 19, '.');  // past one read block
  // 2,621,443 bytes, of which the changed copy differs only in the last one. A hash that left out
  // the final part of the stream would match both.
  const std::string big = std::string(5u << 19, 'b') + "end";
  std::string bigChanged = big;
  bigChanged.back() = 'e';
  auto ndb = [](const char* offset, const std::string& hex) { return std::string(offset) + ":" + hex; };
  const auto H = hexText;
  // Misses sit just outside the limit. "5,3" allows a start from 5 to 8, so the hit starts at 8
  // and the miss at 9. "EOF-20,2" allows 20 to 18 bytes before the end: 13 matched bytes plus 5
  // dots make 18, with 4 dots only 17. "4?" takes 'A' (0x41) but not 'a' (0x61). In Hdb.WrongSize
  // the MD5 is right, but the text has 10 bytes and the line says 11.
  return {
      {"Ndb.Exact", "ndb", ndb("*", H("EXACT-PLAIN")), "..EXACT-PLAIN..", "..EXACT-PLAIM.."},
      {"Ndb.At", "ndb", ndb("10", H("AT-TEN-MARK")), std::string(10, '.') + "AT-TEN-MARK",
       std::string(11, '.') + "AT-TEN-MARK"},
      {"Ndb.Shift", "ndb", ndb("5,3", H("SHIFT-MARK")), std::string(8, '.') + "SHIFT-MARK",
       std::string(9, '.') + "SHIFT-MARK"},
      {"Ndb.Eof", "ndb", ndb("EOF-12", H("EOF-TWELVE!!")), far + "EOF-TWELVE!!", far + "EOF-TWELVE!!."},
      {"Ndb.EofShift", "ndb", ndb("EOF-20,2", H("EOF-SHIFTED") + "??" + H("!")),
       "...EOF-SHIFTED-!" + std::string(5, '.'), "...EOF-SHIFTED-!" + std::string(4, '.')},
      {"Ndb.AnyByte", "ndb", ndb("*", H("QMARK-") + "??" + H("-END")), "QMARK-Z-END", "QMARK--END"},
      {"Ndb.HighNibble", "ndb", ndb("*", H("NIBBLE-HI") + "4?" + H("-X")), "NIBBLE-HIA-X", "NIBBLE-HIa-X"},
      {"Ndb.LowNibble", "ndb", ndb("*", H("NIBBLE-LO") + "?1" + H("-X")), "NIBBLE-LOA-X", "NIBBLE-LOB-X"},
      {"Ndb.Star", "ndb", ndb("*", H("STAR-LEFT") + "*" + H("STAR-RIGHT")), "STAR-LEFT" + far + "STAR-RIGHT",
       "STAR-LEFU" + far + "STAR-RIGHT"},
      {"Ndb.Exactly", "ndb", ndb("*", H("BRACE-N") + "{3}" + H("-TAIL")), "BRACE-Nabc-TAIL",
       "BRACE-Nabcd-TAIL"},
      {"Ndb.UpTo", "ndb", ndb("*", H("BRACE-UPTO") + "{-2}" + H("-TAIL")), "BRACE-UPTOab-TAIL",
       "BRACE-UPTOabc-TAIL"},
      {"Ndb.AtLeast", "ndb", ndb("*", H("BRACE-MIN") + "{4-}" + H("-TAIL")), "BRACE-MINabcd-TAIL",
       "BRACE-MINabc-TAIL"},
      {"Ndb.Range", "ndb", ndb("*", H("BRACE-RANGE") + "{2-4}" + H("-TAIL")), "BRACE-RANGEabcd-TAIL",
       "BRACE-RANGEabcde-TAIL"},
      {"Ndb.Choice", "ndb", ndb("*", H("ALT-") + "(41|42|43)" + H("-ONE")), "ALT-B-ONE", "ALT-D-ONE"},
      {"Ndb.Strings", "ndb", ndb("*", H("ALTS-") + "(4142|4344)" + H("-TWO")), "ALTS-CD-TWO", "ALTS-CE-TWO"},
      {"Ndb.Not", "ndb", ndb("*", H("NOT-") + "!(41|42)" + H("-ONE")), "NOT-C-ONE", "NOT-A-ONE"},
      {"Ndb.Before", "ndb", ndb("*", "5a??" + H("BACKWARD-ANCHOR")), "Z_BACKWARD-ANCHOR",
       "Y_BACKWARD-ANCHOR"},
      {"Ndb.PlacedBefore", "ndb", ndb("2", "5a??" + H("PLACED-ANCHOR")), "..Z_PLACED-ANCHOR",
       "...Z_PLACED-ANCHOR"},
      {"Hdb.Md5", "hdb", md5Hex("hash-me-md5") + ":11:Hdb.Md5", "hash-me-md5", "hash-me-md6"},
      {"Hdb.WrongSize", "hdb", md5Hex("size-wrong") + ":11:Hdb.WrongSize", "", "size-wrong"},
      {"Hsb.Sha1", "hsb", enginefixture::sha1Hex("hash-me-sha1") + ":12:Hsb.Sha1", "hash-me-sha1",
       "hash-me-sha2"},
      {"Hsb.Sha256", "hsb", enginefixture::sha256Hex(big) + ":*:Hsb.Sha256", big, bigChanged},
  };
}

// Compiles the forms together into one set, then sweeps each hit and miss file with it. A miss
// expects no threat at all, so the sample texts must stay distinct enough that no other signature
// matches them.
TEST(EngineSignatures, EachFormIsDetectedWhereItMatchesAndNowhereElse) {
  testkit::SandboxRoot root;
  enginefixture::installEngine(root);
  const enginefixture::ContainerKey key;
  std::string ndb, hdb, hsb;
  std::vector<std::string> files, expected;
  const auto folder = root.path() / "files";
  for (const Detectable& d : detectables()) {
    std::string& list = d.kind == "ndb" ? ndb : d.kind == "hdb" ? hdb : hsb;
    // An .ndb line is put together here with target 0, the one that is not tied to a file type;
    // the hash kinds already hold a complete line.
    list += d.kind == "ndb" ? std::string(d.name) + ":0:" + d.signature + "\n" : d.signature + "\n";
    for (const auto& [suffix, content] : {std::pair{".hit", d.hit}, std::pair{".miss", d.miss}}) {
      // An empty hit means that there is no matching file to write, so only the miss is swept.
      if (suffix == std::string(".hit") && content.empty()) continue;
      const std::string base = d.name + std::string(suffix);
      files.push_back(enginefixture::writeFile(folder / base, content).string());
      // The expected line follows the probe's format: the file's base name, the result and, for a
      // hit, the threat name. It is added in step with files, because the probe sweeps in argument
      // order.
      expected.push_back(
          "sweep " + base +
          (suffix == std::string(".hit") ? " 0x00040203 " + std::string(d.name) : " 0x00000000"));
    }
  }
  const std::string container = enginefixture::makeSignatureContainer(
      {{"main.ndb", "Cvd.Held:0:*:" + hexText("FROM-CONTAINER") + "\n"}}, &key);
  files.push_back(enginefixture::writeFile(folder / "held", "..FROM-CONTAINER..").string());
  expected.push_back("sweep held 0x00040203 Cvd.Held");
  // Members of archives are hashed and matched as streams of their own.
  const std::pair<const char*, std::string> members[] = {
      {"zipped", enginefixture::makeZip({{"inner.bin", "hash-me-md5"}})},
      {"tar.gz", enginefixture::gzip(enginefixture::makeTar({{"w", "..BRACE-RANGEabc-TAIL"}}))},
  };
  for (const auto& [base, content] : members)
    files.push_back(enginefixture::writeFile(folder / base, content).string());
  expected.push_back("sweep zipped 0x00040203 Hdb.Md5");
  expected.push_back("sweep tar.gz 0x00040203 Ndb.Range");
  vdlc::CompileReport report;
  // The sources are compiled inside the callback, and the report is kept outside it so that it can
  // be checked after the installation.
  enginefixture::installTestSet(root, [&](vdl::CompileOptions& o) {
    report = enginefixture::addSources(
        o, {{"forms.ndb", ndb}, {"forms.hdb", hdb}, {"forms.hsb", hsb}, {"main.cvd", container}},
        key.publicPem());
  });
  // Stops here if a line was refused; otherwise the mistake would only show up later as a missing
  // detection.
  ASSERT_EQ(report.refused, std::vector<Refusal>{});
  // The sweep runs in a new process, since data is loaded once per process and this set has to be
  // the one loaded.
  auto out = runProbe(root, files);
  // The probe prints its load result and the data files before the sweeps, so only the last
  // expected.size() lines are compared. The size check keeps the iterator arithmetic within the
  // vector.
  ASSERT_GE(out.size(), expected.size());
  out.erase(out.begin(), out.end() - static_cast<ptrdiff_t>(expected.size()));
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace engine_test
