/*
 * Drives the loaded engine the way a host does, through its function tables, and checks options,
 * version data, sweeps, callbacks and refusals. A global environment installs the engine and the
 * test data and loads them once before the tests run; each test then makes engine objects of its
 * own on that shared library. The fixture supplies a temporary folder for the swept files, and
 * most content is repeatable filler with markers placed at chosen offsets. Recorder stands in for
 * the host's notify object where the order of callbacks or a stop matters.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>

#include "platform/engine/EngineTestSupport.h"
#include "platform/engine/EngineVersion.h"

namespace engine_test {
namespace {

using enginefixture::EngineObject;
using enginefixture::Found;
using enginefixture::SweepOutcome;

// Registered while the program's globals are initialised, so it is in place before the tests
// start. The test framework takes ownership of the object, which must not be deleted here.
const ::testing::Environment* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LoadedEngine);

// Keeps the order in which the threats were found, which the comparisons depend on.
std::vector<std::string> names(const SweepOutcome& outcome) {
  std::vector<std::string> out;
  for (const Found& f : outcome.found) out.push_back(f.name);
  return out;
}

// Makes the same bytes for the same size and seed, each from seed to seed + 22. With 'a', index 0
// gives 'a', index 1 gives 'h' (7), and index 13 gives 'a' again, since (91 + 1) % 23 is 0.
std::string filler(size_t size, char seed = 'a') {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + (i * 7 + i / 13) % 23);
  return text;
}

class EngineTest : public ::testing::Test {
 protected:
  testkit::TempDir files{"engine-files"};
  // Writing the same name again replaces the content, which the loops that reuse one name rely on.
  std::filesystem::path file(const std::string& name, const std::string& content) {
    return enginefixture::writeFile(files.path() / name, content);
  }
};

// One engine object goes through the whole table, so values pile up from row to row, and the
// checks after the loop depend on what the rows left behind.
TEST_F(EngineTest, KnowsEveryOptionTheHostWritesAndRefusesOthers) {
  EngineObject engine(LoadedEngine::library());
  struct Case {
    const char* name;
    const char* value;
    uint32_t type;
    QAVI_RESULT expected;
  };
  // PuaDetection is accepted under type 3 and type 10. FullSweep fails both for a value that is
  // not a number and for type 7, which tells a bad argument apart from an unknown name.
  const Case cases[] = {
      {"AllowPartialVirusData", "0", 3, QAVI_S_OK},
      {"OpenMacRf", "0", 3, QAVI_S_OK},
      {"ThreatAccumulation", "1", 3, QAVI_S_OK},
      {"StorageReportAll", "1", 3, QAVI_S_OK},
      {"EnableAutoStop", "1", 3, QAVI_S_OK},
      {"FullSweep", "0", 3, QAVI_S_OK},
      {"ApplicationControl", "0", 3, QAVI_S_OK},
      {"QXLLiveProtection", "1", 3, QAVI_S_OK},
      {"NamespaceSupport", "3", 3, QAVI_S_OK},
      {"Hfs", "1", 3, QAVI_S_OK},
      {"Dmg", "1", 3, QAVI_S_OK},
      {"Xar", "1", 3, QAVI_S_OK},
      {"Zip", "0", 3, QAVI_S_OK},
      {"GZip", "1", 3, QAVI_S_OK},
      {"Tar", "1", 3, QAVI_S_OK},
      {"PEHandling", "1", 3, QAVI_S_OK},
      {"DynamicDecompression", "1", 3, QAVI_S_OK},
      {"Emulation", "1", 3, QAVI_S_OK},
      {"HelpHandling", "2", 3, QAVI_S_OK},
      {"PuaDetection", "1", 3, QAVI_S_OK},
      {"GrpArchiveUnpack", "1", 3, QAVI_S_OK},
      {"GrpWebArchive", "1", 3, QAVI_S_OK},
      {"GrpWebEncoding", "1", 3, QAVI_S_OK},
      {"PuaDetection", "1", 10, QAVI_S_OK},
      {"QXLHexIDCustomer", "3be8f1a27c90d64e5fa1b3c8e2d7094f", 10, QAVI_S_OK},
      {"QXLHexIDMachine", "c71e2a9b5d04f8e36a1c9b2d7e5f3a80", 10, QAVI_S_OK},
      {"QXLServerList", "00010203", 10, QAVI_S_OK},
      {"QXLTopLevelDomain", "qxl.quarix.com", 10, QAVI_S_OK},
      {"QXLDNSIP1", "192.0.2.53", 10, QAVI_S_OK},
      {"QXLDNSIP2", "2001:db8::53", 10, QAVI_S_OK},
      {"QXLDNSIP3", "not an address", 10, QAVI_S_VALUE_IGNORED},
      // A session passes unknown keys on as options.
      {"onaccess", "0", 10, QAVI_E_NOT_SUPPORTED},
      {"onaccessmaconly", "1", 3, QAVI_E_NOT_SUPPORTED},
      {"FullSweep", "yes", 3, QAVI_E_INVALIDARG},
      {"FullSweep", "1", 7, QAVI_E_INVALIDARG},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(engine.set(c.name, c.value, c.type), c.expected) << c.name << " = " << c.value;
    // Only a plain success is read back. An ignored value has a result code of its own and is
    // checked after the loop.
    if (c.expected == QAVI_S_OK) {
      EXPECT_EQ(engine.get(c.name), c.value) << c.name;
    }
  }
  EXPECT_EQ(engine.get("QXLDNSIP3"), "") << "an ignored address is not kept";

  // The host reads with a buffer of 4 bytes: a longer value fails and is written again.
  uint32_t length = 0;
  // Four bytes hold at most three characters and the terminator, so the 32 characters of
  // QXLHexIDMachine cannot fit.
  char small[4] = "x";
  EXPECT_EQ(
      engine.table().GetConfigValue(engine.object(), "QXLHexIDMachine", 10, sizeof small, small, &length),
      QAVI_E_BUFFER_TOO_SMALL);
  // The length reported on failure is that of the stored value without its terminator, not the
  // size of the buffer.
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(engine.table().GetConfigValue(engine.object(), "onaccess", 3, sizeof small, small, &length),
            QAVI_E_NOT_SUPPORTED);
  EXPECT_EQ(engine.table().GetConfigValue(engine.object(), "FullSweep", 3, sizeof small, small, &length),
            QAVI_S_OK);
  // Still "0" from the accepted row: the refused "yes" and the refused type 7 left the value
  // alone.
  EXPECT_STREQ(small, "0");

  // The table set these three to something other than their defaults (PuaDetection "1", Zip "0",
  // an identifier), so each check shows a real reset.
  EXPECT_EQ(engine.table().SetConfigDefaults(engine.object()), QAVI_S_OK);
  EXPECT_EQ(engine.get("PuaDetection"), "0");
  EXPECT_EQ(engine.get("Zip"), "1");
  EXPECT_EQ(engine.get("QXLHexIDMachine"), "");
}

// Asks for all the outputs in one call, then walks the returned list of data files.
TEST_F(EngineTest, AnswersItsVersionWordsAndTheLoadedData) {
  EngineObject engine(LoadedEngine::library());
  uint32_t version = 0, extended = 0, count = 0;
  char dataVersion[1024] = {};
  QaviDate date{};
  void* dataFiles = nullptr;
  ASSERT_EQ(
      engine.table().GetVirusEngineVersion(engine.object(), &version, dataVersion, sizeof dataVersion, &date,
                                           &count, &extended, &QUARIX_IID_ENUM_IDEDETAILS, &dataFiles),
      QAVI_S_OK);
  // With the current constants the two words are 0x00010000 and 0x00030021: the high half holds
  // the major or revision number, the low half the minor or build number.
  EXPECT_EQ(version, uint32_t(qavi::kEngineMajor) << 16 | qavi::kEngineMinor);
  EXPECT_EQ(extended, uint32_t(qavi::kEngineRevision) << 16 | qavi::kEngineBuild);
  EXPECT_STREQ(dataVersion, "1.0.33");
  // The environment installs the test set when this program starts, so the data is expected to
  // carry the current day.
  const vdl::Date today = vdl::today();
  EXPECT_EQ(date.year, today.year);
  EXPECT_EQ(date.month, today.month);
  EXPECT_EQ(date.day, today.day);
  EXPECT_EQ(date.dayOfWeek, vdl::dayOfWeek(today));
  EXPECT_EQ(count, 6u);

  ASSERT_NE(dataFiles, nullptr);
  // An object begins with the pointer to its function table, so it is first viewed as a
  // QaviUnknown to reach the pointer, and the table is then cast to the interface that was asked
  // for.
  const auto* list = reinterpret_cast<const QaviEnumVtbl*>(static_cast<QaviUnknown*>(dataFiles)->lpVtbl);
  ASSERT_EQ(list->Reset(dataFiles), QAVI_S_OK);
  std::vector<std::tuple<std::string, uint32_t, uint32_t>> seen;
  void* item = nullptr;
  uint32_t fetched = 0;
  // Fetches one item per call; the first result other than QAVI_S_OK ends the walk and must leave
  // fetched at 0.
  while (list->Next(dataFiles, 1, &item, &fetched) == QAVI_S_OK) {
    const auto* file = reinterpret_cast<const QaviDataFileVtbl*>(static_cast<QaviUnknown*>(item)->lpVtbl);
    char name[1024];
    // Starts from 9, a value that is not expected for either field, so a getter that leaves its
    // output untouched is noticed.
    uint32_t type = 9, state = 9;
    QaviDate fileDate{};
    EXPECT_EQ(file->GetName(item, sizeof name, name, nullptr), QAVI_S_OK);
    EXPECT_EQ(file->GetType(item, &type), QAVI_S_OK);
    EXPECT_EQ(file->GetState(item, &state), QAVI_S_OK);
    EXPECT_EQ(file->GetDate(item, &fileDate), QAVI_S_OK);
    EXPECT_EQ(fileDate.year, today.year);
    seen.emplace_back(name, type, state);
    // Each fetched item is the caller's to release, apart from the list itself, which is released
    // after the loop.
    file->Release(item);
  }
  EXPECT_EQ(fetched, 0u);
  list->Release(dataFiles);
  const std::string folder = enginefixture::dataFolder(LoadedEngine::root()).string() + "/";
  // Names are full paths, and the order of the list is part of what is checked.
  EXPECT_EQ(seen, (std::vector<std::tuple<std::string, uint32_t, uint32_t>>{
                      {folder + "quarix-test.vdb", 0u, 0u}, {folder + "quarix-archives.v", 3u, 0u}}));
}

// Places markers around the edges of the sweep's blocks, where a search that looks at one block at
// a time would miss them.
TEST_F(EngineTest, FindsTheMarkerAtTheStartAcrossBlocksAtTheEndAndNowhereElse) {
  EngineObject engine(LoadedEngine::library());
  const std::string marker(enginefixture::kThreatMarker);
  const size_t block = kQaviSweepBlockSize;
  struct Case {
    const char* what;
    std::string content;
    QAVI_RESULT result;
    std::vector<std::string> names;
  };
  const std::string big = filler(2 * block + 333);
  std::string across = big;
  // Ten bytes of the marker end the first block and the rest opens the second. Replacing an equal
  // number of bytes keeps the file's size.
  across.replace(block - 10, marker.size(), marker);
  std::string atEnd = big + marker;
  std::string cut = big;
  // The counterpart of the case above: the same ten bytes stand before the edge, but filler
  // follows, so a match begun in one block must be dropped in the next.
  cut.replace(block - 10, 10, marker.substr(0, 10));  // only the first ten bytes before the block ends
  // With one block and one byte, filler(block + 1 - marker.size()) leaves just the marker's last
  // byte for the second block. The header marker counts only at offset 0, and a single byte in
  // front of it is enough to prevent the detection.
  const Case cases[] = {
      {"at the start", marker + filler(500), QAVI_S_THREAT_FOUND, {"Quarix-Test-Threat"}},
      {"across two blocks", across, QAVI_S_THREAT_FOUND, {"Quarix-Test-Threat"}},
      {"at the very end", atEnd, QAVI_S_THREAT_FOUND, {"Quarix-Test-Threat"}},
      {"the whole file", marker, QAVI_S_THREAT_FOUND, {"Quarix-Test-Threat"}},
      {"absent", big, QAVI_S_OK, {}},
      {"only its beginning", cut, QAVI_S_OK, {}},
      {"one byte short", marker.substr(0, marker.size() - 1), QAVI_S_OK, {}},
      {"empty file", "", QAVI_S_OK, {}},
      // A file below one block is read once; one block exactly, and one byte more.
      {"one byte", "x", QAVI_S_OK, {}},
      {"exactly one block, the marker at its end", filler(block - marker.size()) + marker, QAVI_S_THREAT_FOUND,
       {"Quarix-Test-Threat"}},
      {"one block and one byte, the marker across the edge", filler(block + 1 - marker.size()) + marker,
       QAVI_S_THREAT_FOUND, {"Quarix-Test-Threat"}},
      {"one block and one byte, no marker", filler(block + 1), QAVI_S_OK, {}},
      {"header marker at offset 0",
       std::string(enginefixture::kHeaderMarker) + filler(64),
       QAVI_S_THREAT_FOUND,
       {"Quarix-Test-Header"}},
      {"header marker elsewhere", "x" + std::string(enginefixture::kHeaderMarker), QAVI_S_OK, {}},
  };
  for (const Case& c : cases) {
    SweepOutcome outcome = engine.sweepFile(file("case", c.content));
    EXPECT_EQ(outcome.result, c.result) << c.what;
    EXPECT_EQ(names(outcome), c.names) << c.what;
    // A buffer sweep of the same bytes agrees.
    SweepOutcome buffer = engine.sweepBuffer(c.content);
    EXPECT_EQ(buffer.result, c.result) << c.what << " (buffer)";
    EXPECT_EQ(names(buffer), c.names) << c.what << " (buffer)";
  }
  SweepOutcome at = engine.sweepFile(file("across", across));
  ASSERT_EQ(at.found.size(), 1u);
  // The offset counts from the start of the file, not of the block in which the match was
  // completed. The location is empty for a threat in the swept file itself.
  EXPECT_EQ(at.found[0].offset, block - 10);
  EXPECT_EQ(at.found[0].threatClass, kQaviClassThreat);
  EXPECT_EQ(at.found[0].location, "");
}

// Sweeps one file with one engine object while the option goes from its default to on and back to
// off, so a change must take effect at the next sweep without loading the data again.
TEST_F(EngineTest, PotentiallyUnwantedApplicationsOnlyWithPuaDetection) {
  EngineObject engine(LoadedEngine::library());
  const auto path = file("pua", filler(100) + std::string(enginefixture::kPuaMarker) + filler(100));
  EXPECT_EQ(engine.sweepFile(path).result, QAVI_S_OK) << "off by default";
  ASSERT_EQ(engine.set("PuaDetection", "1"), QAVI_S_OK);
  SweepOutcome on = engine.sweepFile(path);
  EXPECT_EQ(on.result, QAVI_S_THREAT_FOUND);
  ASSERT_EQ(on.found.size(), 1u);
  EXPECT_EQ(on.found[0].name, enginefixture::kPuaName);
  EXPECT_EQ(on.found[0].threatClass, kQaviClassPua);
  EXPECT_EQ(on.found[0].subtype, enginefixture::kPuaSubtype);
  EXPECT_EQ(on.found[0].longName, enginefixture::kPuaLongName);
  ASSERT_EQ(engine.set("PuaDetection", "0"), QAVI_S_OK);
  EXPECT_EQ(engine.sweepFile(path).result, QAVI_S_OK);
}

// The file holds three markers but only two different threats, as the first marker is repeated at
// the end.
TEST_F(EngineTest, EndsAtTheFirstThreatUnlessFullSweep) {
  EngineObject engine(LoadedEngine::library());
  const auto path = file("two", std::string(enginefixture::kThreatMarker) + filler(100) +
                                    std::string(enginefixture::kDisinfectMarker) + filler(100) +
                                    std::string(enginefixture::kThreatMarker));
  // By default the sweep stops at the first marker and does not get to the disinfectable one.
  EXPECT_EQ(names(engine.sweepFile(path)), std::vector<std::string>{"Quarix-Test-Threat"});
  ASSERT_EQ(engine.set("FullSweep", "1"), QAVI_S_OK);
  SweepOutcome full = engine.sweepFile(path);
  EXPECT_EQ(full.result, QAVI_S_THREAT_FOUND);
  EXPECT_EQ(names(full), (std::vector<std::string>{"Quarix-Test-Threat", "Quarix-Test-Disinfectable"}))
      << "each threat once";
  ASSERT_EQ(full.found.size(), 2u);
  EXPECT_EQ(full.found[1].disinfectable, 1);
}

// A notify object of the test's own that records the callbacks and can ask
// for a stop at a chosen point.
struct Recorder {
  // Has to stay the first member: the engine receives the recorder as a plain pointer and finds
  // the callbacks through the table pointer at its start.
  const CIQaviNotifyVtbl* lpVtbl = &kTable;
  std::vector<std::string> calls;
  // Compared with a count that starts at 0, so -1 does not stop the sweep, 0 stops at the first
  // call and 1 at the second.
  int stopAtBlock = -1;  // OkToContinue answers stop at this call
  int blocks = 0;
  // The pointer handed to fileFound, kept to compare with the one given at registration.
  void* context = nullptr;

  static Recorder* of(void* self) { return static_cast<Recorder*>(self); }
  static QAVI_RESULT qi(void*, const QaviGuid*, void**) { return QAVI_E_NOINTERFACE; }
  // Reports a fixed count and frees nothing, because the recorder is a local variable of the test.
  // It fills two slots of the table.
  static uint32_t ref(void*) { return 1; }
  static QAVI_RESULT fileFound(void* self, void* context, const char* name) {
    of(self)->calls.push_back(std::string("file ") + name);
    of(self)->context = context;
    return QAVI_NOTIFY_CONTINUE;
  }
  // Reads the name through the result's own table and does not release the result. An unexpected
  // interface id is written into the recorded line, so it fails the comparison of the calls.
  static QAVI_RESULT virusFound(void* self, void*, const QaviGuid* iid, void* result) {
    char name[128] = {};
    const auto* r = reinterpret_cast<const QaviSweepResultVtbl*>(static_cast<QaviUnknown*>(result)->lpVtbl);
    r->GetThreatName(result, sizeof name, name, nullptr);
    of(self)->calls.push_back(std::string("virus ") + name +
                              (*iid == QUARIX_IID_SWEEPRESULTS ? "" : " (bad iid)"));
    return QAVI_NOTIFY_CONTINUE_THREAT;
  }
  static QAVI_RESULT errorFound(void* self, void*, const QaviGuid*, void*) {
    of(self)->calls.push_back("error");
    return QAVI_NOTIFY_CONTINUE;
  }
  // Records the progress as done/total, which lets a test check both the number of these calls and
  // the bytes covered.
  static QAVI_RESULT ok(void* self, void*, uint64_t done, uint64_t total, const char*) {
    Recorder* r = of(self);
    r->calls.push_back("ok " + std::to_string(done) + "/" + std::to_string(total));
    // The count goes up after the comparison, so a stop at call 1 leaves blocks at 2.
    return r->blocks++ == r->stopAtBlock ? QAVI_NOTIFY_STOP : QAVI_NOTIFY_CONTINUE;
  }
  static QAVI_RESULT other(void*, void*, uint32_t) { return QAVI_NOTIFY_CONTINUE; }
  static QAVI_RESULT stream(void*, void*, const char*) { return QAVI_NOTIFY_CONTINUE; }
  // The entries are matched by position and must follow the member order of CIQaviNotifyVtbl. The
  // last two slots are left null.
  static constexpr CIQaviNotifyVtbl kTable = {qi, ref,   ref,    fileFound, virusFound, errorFound,
                                              ok, other, stream, nullptr,   nullptr};
};

// Spreads the content over three blocks, with a threat in the first and another in the last, to
// fix the order of the callbacks.
TEST_F(EngineTest, CallsBackFileFirstThenBetweenBlocksAndPerThreat) {
  EngineObject engine(LoadedEngine::library());
  Recorder recorder;
  int context = 0;
  ASSERT_EQ(
      engine.table().RegisterNotification(engine.object(), &QUARIX_IID_SWEEPNOTIFY3, &recorder, &context),
      QAVI_S_OK);
  // Without this the sweep would end at the first threat, and the later callbacks would not
  // happen.
  ASSERT_EQ(engine.set("FullSweep", "1"), QAVI_S_OK);
  const size_t block = kQaviSweepBlockSize;
  std::string content = filler(2 * block + 10);
  content.replace(5, enginefixture::kThreatMarker.size(), enginefixture::kThreatMarker);
  // Only ten bytes are left from this offset. replace() takes no more than exist, so the string
  // grows if the marker is longer; that is why the total is read from content afterwards.
  content.replace(2 * block, enginefixture::kDisinfectMarker.size(), enginefixture::kDisinfectMarker);
  SweepOutcome outcome = engine.sweepFile(file("blocks", content));
  EXPECT_EQ(outcome.result, QAVI_S_THREAT_FOUND);
  EXPECT_EQ(outcome.found.size(), 2u) << "one results item per threat";
  const std::string total = std::to_string(content.size());
  // A threat is reported before the progress call that closes its block. Three blocks give only
  // two progress calls, because the question comes between blocks and not after the last one.
  EXPECT_EQ(recorder.calls,
            (std::vector<std::string>{"file " + (files.path() / "blocks").string(),
                                      "virus Quarix-Test-Threat", "ok " + std::to_string(block) + "/" + total,
                                      "ok " + std::to_string(2 * block) + "/" + total,
                                      "virus Quarix-Test-Disinfectable"}));
  // The engine passes back the pointer given at registration; its address is compared, and the int
  // behind it is not used.
  EXPECT_EQ(recorder.context, &context);
}

// The content is four blocks long with the marker at the start of the fourth, well after the stop
// that follows the second.
TEST_F(EngineTest, AStopBetweenBlocksAbortsTheSweep) {
  EngineObject engine(LoadedEngine::library());
  Recorder recorder;
  recorder.stopAtBlock = 1;  // after the second block
  int context = 0;
  ASSERT_EQ(
      engine.table().RegisterNotification(engine.object(), &QUARIX_IID_SWEEPNOTIFY3, &recorder, &context),
      QAVI_S_OK);
  std::string content = filler(4 * kQaviSweepBlockSize);
  content.replace(3 * kQaviSweepBlockSize, enginefixture::kThreatMarker.size(), enginefixture::kThreatMarker);
  SweepOutcome outcome = engine.sweepFile(file("abort", content));
  // A stop asked for by the host gives an error result of its own, so it cannot be taken for a
  // sweep that found nothing.
  EXPECT_EQ(outcome.result, QAVI_E_ABORTED);
  EXPECT_TRUE(outcome.found.empty()) << "the marker after the stop is never read";
  // Two calls in total: after the stop the engine does not ask again.
  EXPECT_EQ(recorder.blocks, 2);
}

// Uses the notify object that EngineObject brings along, with no Recorder registered. The file is
// just one marker, so the stop cannot depend on reaching a second block.
TEST_F(EngineTest, TheHostsAbortFlagStopsTheSweepAtItsNextCallback) {
  EngineObject engine(LoadedEngine::library());
  const auto path = file("flag", std::string(enginefixture::kThreatMarker));
  engine.notify()->abortFlag = 1;
  EXPECT_EQ(engine.sweepFile(path).result, QAVI_E_ABORTED);
  // Clearing the flag makes the same engine object usable again: an aborted sweep leaves nothing
  // behind that spoils the next.
  engine.notify()->abortFlag = 0;
  EXPECT_EQ(engine.sweepFile(path).result, QAVI_S_THREAT_FOUND);
}

// Takes the results of one thread as the reference, then lets eight threads sweep the same files
// at once over the same loaded data.
TEST_F(EngineTest, EightThreadsAgreeWithOne) {
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 24; ++i) {
    // Sizes run from 1,000 to 921,000 bytes before markers are added, and the seed changes in a
    // cycle of five.
    std::string content = filler(1000 + i * 40000, static_cast<char>('a' + i % 5));
    // The divisors mix the cases: file 0 gets all three markers, file 1 none. The header marker is
    // inserted last, because it must stand at offset 0, and it shifts the other markers by its
    // length.
    if (i % 3 == 0)
      content.replace(content.size() / 2, enginefixture::kThreatMarker.size(), enginefixture::kThreatMarker);
    if (i % 4 == 0) content += enginefixture::kPuaMarker;
    if (i % 5 == 0) content.insert(0, enginefixture::kHeaderMarker);
    paths.push_back(file("file" + std::to_string(i), content));
  }
  auto sweepAll = [&](std::vector<std::string>& out) {
    // Each call makes its own engine object with its own options, so the threads share the library
    // and its data but no object.
    EngineObject engine(LoadedEngine::library());
    engine.set("PuaDetection", "1");
    engine.set("FullSweep", "1");
    for (const auto& p : paths) {
      SweepOutcome o = engine.sweepFile(p);
      std::string line = std::to_string(o.result);
      // Offsets are part of the line, so a difference in position or order counts as much as a
      // missing threat.
      for (const Found& f : o.found) line += " " + f.name + "@" + std::to_string(f.offset);
      out.push_back(line);
    }
  };
  std::vector<std::string> one;
  sweepAll(one);
  std::vector<std::vector<std::string>> eight(8);
  std::vector<std::thread> threads;
  // The outer vector has its eight elements before the first thread starts and is not resized, and
  // each thread writes only to its own element, so no lock is needed.
  for (auto& results : eight) threads.emplace_back([&] { sweepAll(results); });
  // The results may be read only after the threads have been joined.
  for (auto& t : threads) t.join();
  for (const auto& results : eight) EXPECT_EQ(results, one);
  // Equal results would also come from sweeps that all find nothing, so at least one line must be
  // something other than "0".
  EXPECT_NE(std::count_if(one.begin(), one.end(), [](const std::string& l) { return l != "0"; }), 0);
}

// The offset is moved to the end on purpose: reading from the current position would find no bytes
// and miss the marker at the start.
TEST_F(EngineTest, ADescriptorLeftAtItsEndIsReadFromTheStartAndLeftWhereItWas) {
  EngineObject engine(LoadedEngine::library());
  const std::string content = std::string(enginefixture::kThreatMarker) + filler(3 * kQaviSweepBlockSize);
  const auto path = file("offset", content);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 0, SEEK_END), static_cast<off_t>(content.size()));
  const int shared = ::dup(fd);  // shares the offset, as a descriptor passed from another process does
  SweepOutcome outcome = engine.sweepDescriptor(shared, content.size());
  EXPECT_EQ(outcome.result, QAVI_S_THREAT_FOUND);
  // fd and its duplicate share one offset, so a sweep that moved it through the duplicate would be
  // seen here.
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), static_cast<off_t>(content.size()))
      << "the sender's offset is untouched";
  ::close(shared);
  ::close(fd);
}

// Goes through calls that must fail with a particular code: reserved slots, unknown interfaces and
// classes, aggregation, and an object used too early.
TEST_F(EngineTest, RefusesCallsItCannotServe) {
  EngineObject engine(LoadedEngine::library());
  const CIQavi4Vtbl& t = engine.table();
  void* out = nullptr;
  // The reserved slots hold callable functions, so a host that calls one gets an error code.
  EXPECT_EQ(t.reserved3(engine.object()), QAVI_E_NOTIMPL);
  EXPECT_EQ(t.reserved29(engine.object()), QAVI_E_NOTIMPL);
  EXPECT_EQ(t.QueryInterface(engine.object(), &QUARIX_IID_QAVISTREAM2, &out), QAVI_E_NOINTERFACE);
  // The stream is offered under the interface id of sweep results. The test keeps its own
  // reference and releases it after the refusal.
  CIQaviStream2* stream = new_CIQaviStream();
  EXPECT_EQ(t.SweepStream(engine.object(), "", &QUARIX_IID_SWEEPRESULTS, stream,
                          &QUARIX_IID_ENUM_SWEEPRESULTS2, &out),
            QAVI_E_NOINTERFACE);
  stream->lpVtbl->Release(stream);

  void* factory = nullptr;
  ASSERT_EQ(LoadedEngine::library().getClassObject(&QUARIX_CLASSID_QAVI, &IID_IClassFactory, &factory),
            QAVI_S_OK);
  const auto* f = reinterpret_cast<const QaviClassFactoryVtbl*>(static_cast<QaviUnknown*>(factory)->lpVtbl);
  int outer = 0;
  // The address of outer is only a non-null value for the outer object; asking for aggregation is
  // enough to be refused.
  EXPECT_EQ(f->CreateInstance(factory, &outer, &QUARIX_IID_QAVI4, &out), QAVI_E_NOAGGREGATION);
  f->Release(factory);
  // Uses an interface id where a class id is expected, so the library is asked for a class that it
  // does not provide.
  EXPECT_EQ(LoadedEngine::library().getClassObject(&QUARIX_IID_QAVI4, &IID_IClassFactory, &factory),
            QAVI_E_CLASSNOTAVAILABLE);

  // An object not yet initialised sweeps nothing.
  ASSERT_EQ(LoadedEngine::library().getClassObject(&QUARIX_CLASSID_QAVI, &IID_IClassFactory, &factory),
            QAVI_S_OK);
  void* bare = nullptr;
  // Created straight from the factory, without the setup that EngineObject does. The object
  // outlives the factory, which is released on the next line.
  ASSERT_EQ(f->CreateInstance(factory, nullptr, &QUARIX_IID_QAVI4, &bare), QAVI_S_OK);
  f->Release(factory);
  const auto* b = reinterpret_cast<const CIQavi4Vtbl*>(static_cast<QaviUnknown*>(bare)->lpVtbl);
  const uint8_t byte = 0;
  // The arguments describe a valid one-byte buffer, so the refusal comes from the state of the
  // object. It must still be released afterwards.
  EXPECT_EQ(b->SweepBuffer(bare, "", 1, &byte, &QUARIX_IID_ENUM_SWEEPRESULTS2, &out), QAVI_E_UNEXPECTED);
  b->Release(bare);
}

}  // namespace
}  // namespace engine_test
