// Threat-data sets, each loaded by a process of its own (the engine loads
// its data once per process).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/engine/EngineTestSupport.h"

namespace engine_test {
namespace {

// The quoted text is what the list detects, and the first field is the threat's name.
const char kExtraList[] = "Quarix-Extra-Threat;1;0;*;\"QUARIX-EXTRA-TEST-MARKER\";;\n";

// One data set: prepare fills a sandbox that already has the engine but no data, then a probe
// process runs with the arguments and its lines must equal expected exactly, order included.
struct DataSetCase {
  const char* what;
  std::function<void(const testkit::SandboxRoot&)> prepare;
  std::vector<std::string> arguments;
  std::vector<std::string> expected;  // lines of the probe
};

// The extra list comes second in the manifest, after quarix-test.vdb, and the tests that edit
// files[1] rely on that.
void withExtraList(const testkit::SandboxRoot& root) {
  enginefixture::installTestSet(root, [](vdl::CompileOptions& o) {
    o.lists.push_back({"quarix-extra.vdb", kExtraList});
  });
}

// Overwrites the third byte from the end, so the size stays the same and only the content can give
// the damage away. Opening with in and out neither creates nor truncates the file.
void damage(const testkit::SandboxRoot& root, const char* name) {
  std::fstream f(enginefixture::dataFolder(root) / name, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(-3, std::ios::end);
  f.put('~');
}

void remove(const testkit::SandboxRoot& root, const char* name) {
  std::filesystem::remove(enginefixture::dataFolder(root) / name);
}

// Changes the dates in the manifest only. tm counts years from 1900 and months from 0, hence the
// two additions.
void dateFiles(const testkit::SandboxRoot& root, long daysAgo) {
  enginefixture::rewriteManifest(root, [daysAgo](vdl::Manifest& m) {
    std::time_t then = std::time(nullptr) - daysAgo * 86400;
    std::tm local{};
    localtime_r(&then, &local);
    for (auto& f : m.files) f.date = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  });
}

// A file line ends with the file's type and its state: 0 is in use, 1 absent or damaged, 2 old, 3
// incompatible. States 2 and 3 do not make the load fail. State 1 is reported only with --partial,
// which lets the load succeed without that file; otherwise the whole load fails. The manifest and
// quarix-test.vdb are needed in any case.
TEST(EngineData, DataSetsLoadOrFailWithTheirCodesAndReportEachFile) {
  const std::string threat(enginefixture::kThreatMarker);
  const DataSetCase cases[] = {
      {"good",
       [](auto& root) { enginefixture::installTestSet(root); },
       {},
       {"load 0x00000000", "file quarix-test.vdb 0 0", "file quarix-archives.v 3 0"}},
      {"no manifest",
       [](auto& root) {
         enginefixture::installTestSet(root);
         remove(root, "manifest.vdl");
       },
       {},
       {"load 0x80040220"}},
      {"manifest not ours",
       [](auto& root) {
         enginefixture::installTestSet(root);
         // Opening for output truncates the manifest, so "hello" is its entire content: present,
         // but not readable as a manifest, which gives another code than an absent one.
         std::ofstream(enginefixture::dataFolder(root) / "manifest.vdl") << "hello";
       },
       {},
       {"load 0x8004022f"}},
      {"main file missing",
       [](auto& root) {
         withExtraList(root);
         remove(root, "quarix-test.vdb");
       },
       {"--partial"},
       {"load 0x80040220"}},
      {"another file missing",
       [](auto& root) {
         withExtraList(root);
         remove(root, "quarix-extra.vdb");
       },
       {},
       {"load 0x8004022d"}},
      {"another file missing, partial data allowed",
       [](auto& root) {
         withExtraList(root);
         remove(root, "quarix-extra.vdb");
       },
       {"--partial"},
       {"load 0x00000000", "file quarix-test.vdb 0 0", "file quarix-extra.vdb 0 1",
        "file quarix-archives.v 3 0"}},
      {"main file damaged",
       [](auto& root) {
         withExtraList(root);
         damage(root, "quarix-test.vdb");
       },
       {"--partial"},
       {"load 0x8004022f"}},
      {"another file damaged",
       [](auto& root) {
         withExtraList(root);
         damage(root, "quarix-extra.vdb");
       },
       {},
       {"load 0x8004022f"}},
      {"another file damaged, partial data allowed",
       [](auto& root) {
         withExtraList(root);
         damage(root, "quarix-extra.vdb");
       },
       {"--partial"},
       {"load 0x00000000", "file quarix-test.vdb 0 0", "file quarix-extra.vdb 0 1",
        "file quarix-archives.v 3 0"}},
      {"old",
       [](auto& root) {
         enginefixture::installTestSet(root);
         // 91 days here and 89 in the next case enclose the age at which a file starts to count as
         // old.
         dateFiles(root, 91);
       },
       {},
       {"load 0x00000000", "file quarix-test.vdb 0 2", "file quarix-archives.v 3 2"}},
      {"not yet old",
       [](auto& root) {
         enginefixture::installTestSet(root);
         dateFiles(root, 89);
       },
       {},
       {"load 0x00000000", "file quarix-test.vdb 0 0", "file quarix-archives.v 3 0"}},
      {"incompatible",
       [](auto& root) {
         withExtraList(root);
         enginefixture::rewriteManifest(root, [](vdl::Manifest& m) {
           // The range runs from 0x20000 to 0x20009, as the shift binds tighter than the |. An
           // engine outside it must leave the file unused but still load the rest, even without
           // --partial.
           m.files[1].products = {2u << 16, 2u << 16 | 9};
         });
       },
       {},
       {"load 0x00000000", "file quarix-test.vdb 0 0", "file quarix-extra.vdb 0 3",
        "file quarix-archives.v 3 0"}},
  };
  for (const DataSetCase& c : cases) {
    // A new sandbox per case keeps one data set from leaking into the next, and runProbe gives
    // each a process that has loaded nothing yet.
    testkit::SandboxRoot root;
    enginefixture::installEngine(root);
    c.prepare(root);
    EXPECT_EQ(runProbe(root, c.arguments), c.expected) << c.what;
  }
}

// The file with the extra marker is swept clean because its list is incompatible, while the main
// list still detects; the second load answers success without new file lines.
TEST(EngineData, LaterEngineObjectsShareTheFirstLoadAndIncompatibleFilesDetectNothing) {
  testkit::SandboxRoot root;
  enginefixture::installEngine(root);
  withExtraList(root);
  enginefixture::rewriteManifest(root, [](vdl::Manifest& m) {
    m.files[1].products = {2u << 16, 2u << 16 | 9};
  });
  const auto threat = enginefixture::writeFile(root.path() / "files/threat", enginefixture::kThreatMarker);
  const auto extra = enginefixture::writeFile(root.path() / "files/extra", "..QUARIX-EXTRA-TEST-MARKER..");
  const auto lines = runProbe(root, {"--twice", threat.string(), extra.string()});
  EXPECT_EQ(lines, (std::vector<std::string>{"load 0x00000000", "file quarix-test.vdb 0 0",
                                             "file quarix-extra.vdb 0 3", "file quarix-archives.v 3 0",
                                             "again 0x00000000", "sweep threat 0x00040203 Quarix-Test-Threat",
                                             "sweep extra 0x00000000"}));
}

// No data set is installed, so the load fails; the sweep that follows must answer an error code,
// not pass the threat file as clean.
TEST(EngineData, AnEngineObjectOfAProcessThatLoadedNothingSweepsNothing) {
  testkit::SandboxRoot root;
  enginefixture::installEngine(root);
  const auto threat = enginefixture::writeFile(root.path() / "files/threat", enginefixture::kThreatMarker);
  EXPECT_EQ(runProbe(root, {threat.string()}),
            (std::vector<std::string>{"load 0x80040220", "sweep threat 0x80040225"}));
}

// 0x80040111 is COM's CLASS_E_CLASSNOTAVAILABLE. The probe must also exit successfully, so the
// refusal has to come back as a result and not as a crash.
TEST(EngineData, AProgramWithoutThePlatformShimGetsNoClassObject) {
  platform::SpawnOptions options;
  options.path = QUARIX_ENGINE_NOSHIM_PROBE;
  options.arguments = {enginefixture::builtEngineLibrary().string()};
  // Without the pipe there would be no output for readStdoutLine to read.
  options.pipeStdout = true;
  auto child = platform::ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  EXPECT_EQ(child->readStdoutLine(std::chrono::seconds(60)), "0x80040111");
  auto status = child->wait(std::chrono::seconds(60));
  EXPECT_TRUE(status && status->success());
}

}  // namespace
}  // namespace engine_test
