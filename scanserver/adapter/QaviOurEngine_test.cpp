// The adapter over our engine and the shipped test set.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <regex>
#include <thread>

#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "scanserver/adapter/QaviAdapter.h"
#include "scanserver/adapter/QaviCall.h"
#include "scanserver/engine/EngineSettings.h"
#include "testing/enginefixture/ArchiveMaker.h"
#include "testing/enginefixture/EngineFixture.h"
#include "testing/logcapture/LogCapture.h"

namespace {

using namespace enginefixture;

class OurEngineTest : public ::testing::Test {
 protected:
  // The engine and its test set must be in place under the root before ic_qavi_init, which loads
  // them. The manifest is kept for the expected threat count.
  void SetUp() override {
    installEngine(root);
    manifest = installTestSet(root);
    ASSERT_EQ(ic_qavi_init(&context, 1, &version), QAVI_S_OK);
  }
  void TearDown() override {
    // gtest runs TearDown even after a fatal failure in SetUp, so the context may have no engine
    // yet. It is destroyed before the descriptor its stream uses is closed.
    if (context.engine) ic_qavi_destroy(&context);
    if (fd >= 0) ::close(fd);
  }
  // Points the context's stream at a file.
  void point(const std::filesystem::path& path) {
    if (fd >= 0) ::close(fd);
    fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    context.stream->fd = fd;
    context.stream->length = std::filesystem::file_size(path);
    context.stream->position = 0;
    // The context borrows the name for the sweeps that follow.
    pointed = path;
    ic_qavi_setfilename(&context, pointed.c_str());
  }
  // The owning reference releases the results when the function returns, so the details have to be
  // read from them before that. They are read only if the caller wants them and the sweep produced
  // results.
  QAVI_RESULT sweep(QaviThreatDetails* details = nullptr) {
    void* results = nullptr;
    const QAVI_RESULT r = ic_qavi_sweepstream(&context, &results);
    scanserver::QaviRef owned(results);
    if (details && results) ic_qavi_report(results, details);
    return r;
  }

  // Declared first and so destroyed last, after the diagnostics log that was built on it.
  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  vdl::Manifest manifest;
  scanning_context context;
  std::optional<platform::Dictionary> version;
  int fd = -1;
  std::filesystem::path pointed;
};

TEST_F(OurEngineTest, InitialisationWithTheLoadGivesTheVersionDictionary) {
  ASSERT_TRUE(version);
  EXPECT_EQ(version->keys(), (std::vector<std::string>{"IDEList", "EngineVersion", "DataVersion",
                                                       "DataReleaseDate", "ThreatCount", "IDEChecksum"}));
  EXPECT_EQ(*version->find("EngineVersion"), platform::Value("1.0.3.33"));
  EXPECT_EQ(*version->find("DataVersion"), platform::Value("1.0.33"));
  char today[16];
  const std::time_t now = std::time(nullptr);
  // The expected release date is the day of the run in local time, not a fixed one. Its ten
  // characters and the terminator fit the 16-byte buffer.
  std::strftime(today, sizeof today, "%Y-%m-%d", std::localtime(&now));
  EXPECT_EQ(*version->find("DataReleaseDate"), platform::Value(today));
  EXPECT_EQ(*version->find("ThreatCount"), platform::Value(static_cast<int32_t>(manifest.threatCount)));
  const platform::Value* files = version->find("IDEList");
  ASSERT_TRUE(files && files->isArray());
  // Looks only for the test file, leaving room for other data files in the list.
  EXPECT_NE(
      std::find(files->arrayValue().begin(), files->arrayValue().end(), platform::Value("quarix-test.vdb")),
      files->arrayValue().end());
  // regex_match must cover the whole string, so the checksum is exactly 32 upper-case hexadecimal
  // digits.
  EXPECT_TRUE(std::regex_match(version->find("IDEChecksum")->stringValue(), std::regex("[0-9A-F]{32}")));

  // A later context works on the loaded data.
  scanning_context later;
  ASSERT_EQ(ic_qavi_init(&later, 0, nullptr), QAVI_S_OK);
  ic_qavi_destroy(&later);
}

TEST_F(OurEngineTest, AMarkerFileAnswersTheThreatWithItsDetails) {
  // An unmarked file comes first, to show that the later detection is due to the marker.
  point(writeFile(root.path() / "clean.txt", "nothing to see here"));
  EXPECT_EQ(sweep(), QAVI_S_OK);

  point(writeFile(root.path() / "marked.txt", "before " + std::string(kThreatMarker) + " after"));
  QaviThreatDetails threat;
  EXPECT_EQ(sweep(&threat), QAVI_S_THREAT_FOUND);
  EXPECT_EQ(threat.name, kThreatName);
  EXPECT_EQ(threat.threatClass, kQaviClassThreat);
  EXPECT_EQ(threat.multi, 0);
  EXPECT_EQ(threat.fullScan, 0);
  EXPECT_EQ(threat.subType, 0);
  EXPECT_EQ(threat.longName, "");

  // Set before the sweep, on this context's engine. The value is passed as text, with its type
  // given separately.
  ASSERT_EQ(ic_qavi_setConfigValue(context.engine, "PuaDetection", kQaviValueNumber, "1"), QAVI_S_OK);
  point(writeFile(root.path() / "adware.bin", std::string(kPuaMarker)));
  QaviThreatDetails pua;
  EXPECT_EQ(sweep(&pua), QAVI_S_THREAT_FOUND);
  EXPECT_EQ(pua.name, kPuaName);
  EXPECT_EQ(pua.threatClass, kQaviClassPua);
  EXPECT_EQ(pua.subType, kPuaSubtype);
  EXPECT_EQ(pua.longName, kPuaLongName);
}

TEST_F(OurEngineTest, TheTestSetsArchiveTypesAreSwitchedByTheArchiveSetting) {
  EXPECT_EQ(ic_qavi_archives(), (std::vector<std::string>{"Tar", "GZip", "Zip"}));
  point(writeFile(root.path() / "packed.zip", makeZip({{"inner.txt", std::string(kThreatMarker)}})));
  EXPECT_EQ(sweep(), QAVI_S_OK) << "the standard options leave archives off";

  // The field is set first and the call then applies it. The file is not pointed at again, so the
  // archive setting is the only thing changed between the two sweeps.
  context.archive = 1;
  ASSERT_TRUE(ic_qavi_setArchiveScanning(&context));
  QaviThreatDetails threat;
  EXPECT_EQ(sweep(&threat), QAVI_S_THREAT_FOUND);
  EXPECT_EQ(threat.name, kThreatName);
}

// A limit reached is a result of its own; the install setting makes it a
// threat of contexts made after it.
TEST_F(OurEngineTest, TheInstallSettingMakesALimitReachedAThreat) {
  std::string nested = makeZip({{"m", std::string(kThreatMarker)}});
  // One zip around the marker and twelve more around that make 13 levels. The sweep stops at its
  // depth limit before it reaches the marker, so it reports the limit and not the threat.
  for (int i = 0; i < 12; ++i) nested = makeZip({{"level.zip", nested}});
  context.archive = 1;
  ASSERT_TRUE(ic_qavi_setArchiveScanning(&context));
  point(writeFile(root.path() / "nested.zip", nested));
  EXPECT_EQ(sweep(), QAVI_E_LIMIT_DEPTH);

  // The write supplies the whole settings file, so the engine library key is given again beside
  // the limits key.
  const platform::Dictionary settings{
      {std::string(scanserver::kEngineLibraryKey), std::string(scanserver::kDefaultEngineLibrary)},
      {std::string(scanserver::kLimitsExceededIsThreatKey), "true"}};
  ASSERT_TRUE(platform::plist::write(platform::installSettingsPath(scanserver::kEngineSettingsGroup),
                                     platform::Value(settings), platform::plist::Format::Xml));
  ic_qavi_destroy(&context);
  // Initialised with 0 and no dictionary, as the threat data was already loaded in SetUp.
  ASSERT_EQ(ic_qavi_init(&context, 0, nullptr), QAVI_S_OK);
  context.archive = 1;
  ASSERT_TRUE(ic_qavi_setArchiveScanning(&context));
  // The new context needs the descriptor, length, position and name set again, even though the
  // file is the same.
  point(pointed);
  QaviThreatDetails threat;
  EXPECT_EQ(sweep(&threat), QAVI_S_THREAT_FOUND);
  EXPECT_EQ(threat.name, "Quarix-Limits-Exceeded.depth");
  EXPECT_EQ(threat.threatClass, 1);
}

// Three outcomes are told apart: a filled dictionary, no dictionary when no threat is left, and an
// empty dictionary for a threat without clean-up data. All three calls return QAVI_S_OK, so the
// result code alone does not separate them.
TEST_F(OurEngineTest, CleanUpDataOfTheFirstAccumulatedThreat) {
  point(writeFile(root.path() / "disinfectable", "text " + std::string(kDisinfectMarker)));
  ASSERT_EQ(sweep(), QAVI_S_THREAT_FOUND);
  std::optional<platform::Dictionary> cleanup;
  EXPECT_EQ(ic_qavi_getcleanupinfo(&context, nullptr, &cleanup), QAVI_S_OK);
  ASSERT_TRUE(cleanup);
  EXPECT_EQ(cleanup->keys(),
            (std::vector<std::string>{"CleanupXML", "CleanupModule", "CleanupFunction", "CleanupByteCode"}));
  EXPECT_EQ(*cleanup->find("CleanupModule"), platform::Value("quarix-marker"));
  EXPECT_EQ(*cleanup->find("CleanupFunction"), platform::Value("remove-range"));
  EXPECT_EQ(cleanup->find("CleanupByteCode")->asData()->size(), 12u);

  // The accumulator was emptied: nothing is left for another call.
  cleanup.reset();
  EXPECT_EQ(ic_qavi_getcleanupinfo(&context, nullptr, &cleanup), QAVI_S_OK);
  EXPECT_FALSE(cleanup);
  const auto lines = diagnostics.messages("qavi");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Threat retrieved from threat enumerator is NULL"),
            lines.end());

  // A threat that cannot be cut out has items of size 0: an empty dictionary.
  point(writeFile(root.path() / "marked", std::string(kThreatMarker)));
  ASSERT_EQ(sweep(), QAVI_S_THREAT_FOUND);
  EXPECT_EQ(ic_qavi_getcleanupinfo(&context, nullptr, &cleanup), QAVI_S_OK);
  // True only if the optional holds a dictionary and that dictionary is empty; an optional without
  // a value would not compare equal.
  EXPECT_EQ(cleanup, platform::Dictionary{});
}

// The file is large so that the sweep is still running when an abort reaches it.
TEST_F(OurEngineTest, AnAbortFromAnotherThreadEndsASweepOfALargeFile) {
  const std::filesystem::path large = root.path() / "large.bin";
  {
    const int out = ::open(large.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_EQ(::ftruncate(out, off_t(256) << 20), 0);  // 256 MiB of zeros, sparse
    ::close(out);
  }
  point(large);
  std::atomic<bool> done{false};
  // The sweep clears the flag when it starts, so the abort is asked for
  // until the sweep has ended.
  std::thread aborter([&] {
    // Repeats every millisecond until the main thread sets done. A single early request could be
    // wiped out by the start of the sweep.
    while (!done.load()) {
      ic_qavi_abort(&context);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // The result is stored and checked only after the join. A fatal assertion in between would leave
  // the test with a joinable thread, and destroying that calls std::terminate.
  const QAVI_RESULT r = sweep();
  done = true;
  aborter.join();
  EXPECT_EQ(r, QAVI_E_ABORTED);
}

}  // namespace
