// Initialisation, option writes, the standard options, sweeps, abort and
// destroy, over the scripted engine.

#include "scanserver/adapter/QaviAdapter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "scanserver/adapter/AdapterTestSupport.h"

namespace {

using adaptertest::AdapterTest;
using adaptertest::isEmpty;
using adaptertest::only;
using fakeengine::Script;

// Scripted failures use this one value, so the expected log lines all end in the same 0x80004005.
constexpr QAVI_RESULT kFailure = QAVI_E_FAIL;  // 0x80004005

// Changes the write result alone; what a read of the option gives stays as scripted.
void failWrite(Script& s, const char* option) { s.options[option].writeResult = kFailure; }

// One step of ic_qavi_init made to fail. load is 1 only for the steps inside the data load, which
// load 0 does not reach.
struct InitFailure {
  const char* step;
  std::function<void(Script&)> script;
  int load;
  const char* logLine;         // in the system log
  const char* notCalledAfter;  // the call of a later step, never made
  // googletest finds this by argument-dependent lookup and prints the step's name in a failure
  // message; a std::function has no printable form of its own.
  friend void PrintTo(const InitFailure& c, std::ostream* out) { *out << c.step; }
};

class InitFailureTest : public AdapterTest, public ::testing::WithParamInterface<InitFailure> {};

// Runs one row of kInitFailures. The same checks hold for every step, because a failed context is
// never destroyed by its caller and so must already be empty.
TEST_P(InitFailureTest, EachStepFailingReturnsItsResultLogsItAndLeavesNothingBehind) {
  const InitFailure& c = GetParam();
  engine.change(c.script);
  // The stale entry proves that the dictionary is emptied on failure, even with load 0, where
  // ic_qavi_reset is not there to do it.
  std::optional<platform::Dictionary> version = platform::Dictionary{{"stale", 1}};
  EXPECT_EQ(ic_qavi_init(&context, c.load, &version), kFailure);
  EXPECT_TRUE(isEmpty(context));
  EXPECT_FALSE(version.has_value());
  EXPECT_EQ(engine.liveObjects(), 0) << "what the initialisation created is released";
  EXPECT_TRUE(syslogHolds(c.logLine)) << c.logLine;
  // The name is matched as the beginning of a recorded call, so "SetConfigValue OpenMacRf" also
  // finds a call that goes on with a type and a value.
  EXPECT_TRUE(engine.calls(c.notCalledAfter).empty()) << c.notCalledAfter;
}

// The rows follow the order of the initialisation, so a new step belongs at its place in the
// sequence. The quoted label in a log line can differ from the option written: a failing
// "EnableAutoStop" is logged as 'QuarixAutoStop', and a failing "Emulation" under a label that
// joins three names.
const InitFailure kInitFailures[] = {
    {"class_factory", [](Script& s) { s.classObjectResult = kFailure; }, 0,
     "Failed to get class factory interface [0x80004005]", "CreateInstance"},
    {"engine_object", [](Script& s) { s.createResult = kFailure; }, 0,
     "Failed to get a CQAVI3 interface [0x80004005]", "Initialise"},
    {"initialise", [](Script& s) { s.initialiseResult = kFailure; }, 0,
     "Failed to initialise QAVI [0x80004005]", "RegisterNotification"},
    {"notification", [](Script& s) { s.registerResult = kFailure; }, 0,
     "Could not register notification interface with QAVI. [0x80004005]", "SetConfigDefaults"},
    {"defaults", [](Script& s) { s.defaultsResult = kFailure; }, 0,
     "Could not set configuaration defaults [0x80004005]", "SetConfigValue AllowPartialVirusData"},
    {"partial_data", [](Script& s) { failWrite(s, "AllowPartialVirusData"); }, 0,
     "Could not set configuaration [0x80004005]", "SetConfigValue OpenMacRf"},
    {"mac_resource_fork", [](Script& s) { failWrite(s, "OpenMacRf"); }, 0,
     "SetConfigValue: OpenMacRf 0x80004005", "SetConfigValue ThreatAccumulation"},
    {"accumulation", [](Script& s) { failWrite(s, "ThreatAccumulation"); }, 0,
     "SetConfigValue ThreatAccumulation: 0x80004005", "SetConfigValue StorageReportAll"},
    {"report_all", [](Script& s) { failWrite(s, "StorageReportAll"); }, 0,
     "SetConfigValue StorageReportAll: 0x80004005", "QueryInterface cleanup"},
    {"load", [](Script& s) { s.loadResult = kFailure; }, 1, "ic_qavi_reset: LoadVirusData failed: 0x80004005",
     "GetVirusEngineVersion"},
    {"version", [](Script& s) { s.versionResult = kFailure; }, 1,
     "ic_qavi_reset: GetVirusEngineVersion failed: 0x80004005", "SetConfigValue QXLHexIDCustomer"},
    {"auto_stop", [](Script& s) { failWrite(s, "EnableAutoStop"); }, 0,
     "SetConfigValue 'QuarixAutoStop' failed [0x80004005]", "SetConfigValue FullSweep"},
    {"full_sweep", [](Script& s) { failWrite(s, "FullSweep"); }, 0,
     "SetConfigValue 'FullSweep' failed [0x80004005]", "SetConfigValue ApplicationControl"},
    {"namespace", [](Script& s) { failWrite(s, "NamespaceSupport"); }, 0,
     "SetConfigValue 'NamespaceSupport' failed [0x80004005]", "SetConfigValue Hfs"},
    {"emulation", [](Script& s) { failWrite(s, "Emulation"); }, 0,
     "SetConfigValue 'PEHandling,DynamicDecompression,DoEmulation' failed [0x80004005]", "SweepStream"},
};

// The step becomes the end of the test's name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Steps, InitFailureTest, ::testing::ValuesIn(kInitFailures),
                         [](const auto& info) { return std::string(info.param.step); });

TEST_F(AdapterTest, InitialisationMakesItsCallsInOrderWithMonikersOfTheirOwn) {
  init();
  EXPECT_TRUE(context.engine && context.stream && context.notify && context.cleanupHelper);
  EXPECT_EQ(context.fileName, nullptr);
  // A descriptor of -1 means no file yet; the caller sets the stream's fields before a sweep.
  EXPECT_EQ(context.stream->fd, -1);
  // The order matters as much as the values. Hfs, Dmg, Xar and QXLLiveProtection are 0 because the
  // context's archive and live flags are 0. No data load ran, so no further archive names appear
  // before Hfs.
  const std::vector<std::string> expected = {"AllowPartialVirusData=0",
                                             "OpenMacRf=0",
                                             "ThreatAccumulation=1",
                                             "StorageReportAll=1",
                                             "EnableAutoStop=1",
                                             "FullSweep=0",
                                             "ApplicationControl=0",
                                             "QXLLiveProtection=0",
                                             "NamespaceSupport=3",
                                             "Hfs=0",
                                             "Dmg=0",
                                             "Xar=0",
                                             "PEHandling=1",
                                             "DynamicDecompression=1",
                                             "Emulation=1",
                                             "HelpHandling=1"};
  std::vector<std::string> written = writes();
  // Leaves out the live-lookup options but keeps the live protection switch: an entry starting
  // "QXLHexIDCustomer" goes, "QXLLiveProtection=0" stays. The order of the others is checked below
  // by position.
  std::erase_if(written,
                [](const std::string& w) { return w.rfind("QXL", 0) == 0 && w.rfind("QXLLive", 0) != 0; });
  EXPECT_EQ(written, expected);
  // The live-lookup options come after the clean-up helper and before the standard options.
  const auto calls = engine.calls();
  // Position of the first call that starts with the prefix. A call that was never made gets the
  // position past the end, so it fails the comparison when it stands on the left.
  const auto at = [&](const std::string& prefix) {
    return std::find_if(calls.begin(), calls.end(),
                        [&](const std::string& c) { return c.rfind(prefix, 0) == 0; }) -
           calls.begin();
  };
  EXPECT_LT(at("QueryInterface cleanup"), at("SetConfigValue QXLHexIDCustomer"));
  EXPECT_LT(at("SetConfigValue QXLTopLevelDomain"), at("GetConfigValue EnableAutoStop"));
  EXPECT_TRUE(engine.calls("LoadVirusData").empty()) << "load 0 uses the data already loaded";

  // A second context in the same process, with no version dictionary asked for, must get an engine
  // object under a name of its own.
  scanning_context second;
  ASSERT_EQ(ic_qavi_init(&second, 0, nullptr), QAVI_S_OK);
  const auto monikers = engine.calls("Initialise ");
  ASSERT_EQ(monikers.size(), 2u);
  EXPECT_NE(monikers[0], monikers[1]);
  // The eight characters after "Scan" vary, so the length is compared and not the text:
  // "Initialise " is 11 characters and the moniker 12, 23 in all.
  for (const std::string& m : monikers)
    EXPECT_EQ(m.size(), std::string("Initialise Scan00000000").size()) << m;
  ic_qavi_destroy(&second);
}

// Destroy must both clear the context's fields and give back each reference. A field left set
// would dangle, and a reference kept would show in the count of live objects.
TEST_F(AdapterTest, DestroyReleasesEverythingTheContextHeld) {
  init();
  ic_qavi_destroy(&context);
  EXPECT_TRUE(isEmpty(context));
  EXPECT_EQ(engine.liveObjects(), 0) << "the clean-up helper's reference too";
  EXPECT_EQ(engine.calls("Terminate").size(), 1u);
}

// The helper is optional: initialisation goes on and leaves the field null. The whole message list
// is compared, so a second line in this category would fail the test too.
TEST_F(AdapterTest, AMissingCleanupHelperOnlyLogs) {
  engine.change([](Script& s) { s.cleanupHelper = false; });
  init();
  EXPECT_EQ(context.cleanupHelper, nullptr);
  EXPECT_EQ(diagnostics.messages("qavi"),
            std::vector<std::string>{"Could not get the cleanup helper interface"});
}

// These options do end the initialisation when they fail with kFailure, as the rows of
// kInitFailures show. "Not supported" is logged in the same way but lets the sequence go on.
TEST_F(AdapterTest, OptionsTheEngineDoesNotKnowNeverFailInitialisation) {
  engine.change([](Script& s) {
    for (const char* name :
         {"AllowPartialVirusData", "EnableAutoStop", "FullSweep", "NamespaceSupport", "Emulation"})
      s.options[name].writeResult = QAVI_E_NOT_SUPPORTED;
    s.options["ApplicationControl"].writeResult = kFailure;  // never ends the sequence
  });
  init();
  EXPECT_TRUE(syslogHolds("SetConfigValue 'QuarixAutoStop' failed [0x8004020f]"));
  EXPECT_TRUE(syslogHolds("SetConfigValue 'AppControl' failed [0x80004005]"));
  EXPECT_TRUE(
      syslogHolds("SetConfigValue 'PEHandling,DynamicDecompression,DoEmulation' failed [0x8004020f]"));
  // HelpHandling is the last option of the sequence, so its write shows that none of the failures
  // above cut it short.
  EXPECT_EQ(only(writes(), {"HelpHandling"}), std::vector<std::string>{"HelpHandling=1"});
}

// One call of ic_qavi_setConfigValue against an option in a known state, with the result, the
// write and the log lines it must lead to.
struct OptionWrite {
  const char* name;
  // In order: the value held, the result of reading it, the result of writing it.
  fakeengine::Option option;
  const char* value;
  QAVI_RESULT result;
  bool written;
  const char* diagnostics;
  const char* syslog;  // "" for none
  friend void PrintTo(const OptionWrite& c, std::ostream* out) { *out << c.name; }
};

class OptionWriteTest : public AdapterTest, public ::testing::WithParamInterface<OptionWrite> {};

// Probe is scripted before the engine object exists, and the calls of the initialisation are
// cleared, so the write counted below can only come from the call under test.
TEST_P(OptionWriteTest, ReadsBeforeItWrites) {
  const OptionWrite& c = GetParam();
  engine.change([&](Script& s) { s.options["Probe"] = c.option; });
  init();
  engine.clearCalls();
  EXPECT_EQ(ic_qavi_setConfigValue(context.engine, "Probe", kQaviValueNumber, c.value), c.result);
  EXPECT_EQ(engine.calls("SetConfigValue Probe").size(), c.written ? 1u : 0u);
  const auto lines = diagnostics.messages("qavi scan config");
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), c.diagnostics) != lines.end()) << c.diagnostics;
  if (*c.syslog) {
    EXPECT_EQ(syslog.count(c.syslog), 1u) << c.syslog;
  }
}

// The 3 in the messages is the type kQaviValueNumber. A current value of more than three
// characters reads as empty, so it never counts as already set: "1234" is written over "1234" and
// logged as "(was )". A failed read does not decide the result: the write is still made and its
// answer returned.
const OptionWrite kOptionWrites[] = {
    {"already_set", {"1", 0, 0}, "1", QAVI_S_OK, false, "SetConfigValue(Probe, 3, 1) already set", ""},
    {"changed", {"0", 0, 0}, "1", QAVI_S_OK, true, "SetConfigValue(Probe, 3, 1) success (was 0)", ""},
    {"longer_than_three",
     {"1234", 0, 0},
     "1234",
     QAVI_S_OK,
     true,
     "SetConfigValue(Probe, 3, 1234) success (was )",
     ""},
    {"read_fails",
     {"1", kFailure, 0},
     "1",
     QAVI_S_OK,
     true,
     "GetConfigValue(Probe, 3, 1) failed: [0x80004005]",
     "GetConfigValue Probe failed"},
    {"write_fails",
     {"0", 0, kFailure},
     "1",
     kFailure,
     true,
     "SetConfigValue(Probe, 3, 1) failed: [0x80004005]",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Cases, OptionWriteTest, ::testing::ValuesIn(kOptionWrites),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AdapterTest, ArchiveSettingWritesTheFixedNamesAndStopsAtTheFirstRealFailure) {
  init();
  // An empty list still writes the three fixed names.
  context.archive = 1;
  // The writes made by init() must go, or the list below would begin with them.
  engine.clearCalls();
  EXPECT_TRUE(ic_qavi_setArchiveScanning(&context));
  EXPECT_EQ(writes(), (std::vector<std::string>{"Hfs=1", "Dmg=1", "Xar=1"}));

  // "Not supported" counts as accepted; another failure stops at once.
  engine.change([](Script& s) {
    s.options["Hfs"].writeResult = QAVI_E_NOT_SUPPORTED;
    s.options["Dmg"].writeResult = kFailure;
  });
  // The flag has to change again: the options hold 1 from the first half, and writing the value
  // they already hold would be skipped without reaching the scripted results.
  context.archive = 0;
  engine.clearCalls();
  EXPECT_FALSE(ic_qavi_setArchiveScanning(&context));
  // Xar is missing because the failure of Dmg ended the sequence; Hfs before it did not.
  EXPECT_EQ(engine.calls("SetConfigValue "),
            (std::vector<std::string>{"SetConfigValue Hfs 3 0", "SetConfigValue Dmg 3 0"}));
  EXPECT_TRUE(syslogHolds("SetConfigValue 'Dmg' failed [0x80004005]"));

  // The standard options then skip the four emulation options and answer
  // the "NamespaceSupport" result.
  engine.clearCalls();
  EXPECT_EQ(ic_qavi_setoptions(&context), QAVI_S_OK);
  EXPECT_TRUE(engine.calls("SetConfigValue PEHandling").empty());
  // A write alone would prove nothing here, since the option already holds 1 from init() and would
  // be skipped. The missing read shows that the option was not looked at.
  EXPECT_TRUE(engine.calls("GetConfigValue HelpHandling").empty());
  engine.change([](Script& s) {
    // With no value held and a failing read the option cannot count as already set, so the write
    // is made and its result is the one answered.
    s.options["NamespaceSupport"] = {std::nullopt, kFailure, QAVI_E_NOT_SUPPORTED};
  });
  EXPECT_EQ(ic_qavi_setoptions(&context), QAVI_E_NOT_SUPPORTED);
}

// The flag is flipped before each call because an unchanged value is not written: with live still
// 1 the scripted write failure would never be met.
TEST_F(AdapterTest, LiveProtectionFollowsTheContextsFlag) {
  init();
  context.live = 1;
  EXPECT_TRUE(ic_qavi_setLiveProtection(&context));
  EXPECT_EQ(engine.written(0).at("QXLLiveProtection"), "1");
  engine.change([](Script& s) { failWrite(s, "QXLLiveProtection"); });
  context.live = 0;
  EXPECT_FALSE(ic_qavi_setLiveProtection(&context));
  EXPECT_TRUE(syslogHolds("SetConfigValue 'LiveProtection' failed [0x80004005]"));
}

TEST_F(AdapterTest, AStreamSweepGoesThroughTheContextsStreamWithItsFileName) {
  init();
  const std::filesystem::path file = root.path() / "swept";
  std::ofstream(file) << "the bytes of the file";
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  context.stream->fd = fd;
  // The length of the text written above, 21 bytes.
  context.stream->length = 21;
  context.stream->position = 0;
  engine.change([](Script& s) { s.sweepResult = QAVI_S_THREAT_FOUND; });

  // The name differs from the real path on purpose: the bytes come from the descriptor, and the
  // name is only what the engine is told.
  ic_qavi_setfilename(&context, "/Users/someone/swept");
  void* results = nullptr;
  // Finding a threat is a result of the sweep and not a failure; it comes back as the engine gave
  // it, together with an enumerator that the caller must release.
  EXPECT_EQ(ic_qavi_sweepstream(&context, &results), QAVI_S_THREAT_FOUND);
  ASSERT_NE(results, nullptr);
  scanserver::qaviRelease(results);
  EXPECT_EQ(engine.lastSweptBytes(), "the bytes of the file");
  EXPECT_EQ(engine.calls("SweepStream"), std::vector<std::string>{"SweepStream /Users/someone/swept"});

  // A null name reaches the engine as an empty one, and the name of the previous sweep is not used
  // again.
  ic_qavi_setfilename(&context, nullptr);
  EXPECT_EQ(ic_qavi_sweepstream(&context, &results), QAVI_S_THREAT_FOUND);
  scanserver::qaviRelease(results);
  EXPECT_EQ(engine.calls("SweepStream").back(), "SweepStream ");
  ::close(fd);
}

// The abort flag belongs to the context, not to one sweep, so a stale request must not stop the
// next sweep. Only one made while a sweep runs may count.
TEST_F(AdapterTest, AnAbortBeforeASweepHasNoEffectAndOneDuringItStopsIt) {
  init();
  ic_qavi_abort(&context);
  void* results = nullptr;
  EXPECT_EQ(ic_qavi_sweepbuffer(&context, "http://x", reinterpret_cast<const uint8_t*>("abc"), 3, &results),
            QAVI_S_OK);
  scanserver::qaviRelease(results);
  // 0x00040217 is the answer that lets the sweep go on; after an abort the answer is 0x00040219,
  // as checked below.
  EXPECT_EQ(engine.calls("OkToContinue"), std::vector<std::string>{"OkToContinue 0x00040217"});

  // The sweep is held open so that the abort surely falls within it.
  engine.change([](Script& s) { s.hold = fakeengine::Hold::UntilStop; });
  engine.clearCalls();
  std::thread aborter([&] {
    // Waiting for the sweep's first callback matters: an abort sent before the sweep has begun
    // would have no effect, as shown above, and the sweep would stay held.
    ASSERT_TRUE(engine.waitForCall("OnFileFound"));
    ic_qavi_abort(&context);
  });
  EXPECT_EQ(ic_qavi_sweepbuffer(&context, "http://x", reinterpret_cast<const uint8_t*>("abc"), 3, &results),
            QAVI_E_ABORTED);
  aborter.join();
  // An aborted sweep may still have handed out results, so they are released as after any other.
  scanserver::qaviRelease(results);
  EXPECT_EQ(engine.calls("OkToContinue"), std::vector<std::string>{"OkToContinue 0x00040219"});
}

TEST_F(AdapterTest, ABufferSweepSetsItsPropertiesAndSweepsWithoutThem) {
  init();
  const auto bytes = reinterpret_cast<const uint8_t*>("<html>");
  engine.clearCalls();
  void* results = nullptr;
  EXPECT_EQ(ic_qavi_sweepbuffer(&context, "https://example.test/page", bytes, 6, &results), QAVI_S_OK);
  scanserver::qaviRelease(results);
  // The full call list fixes the order: the properties are set before the sweep that they
  // describe. The address travels only as a property; the name field of SweepBuffer is empty,
  // hence the two spaces before the length 6.
  EXPECT_EQ(engine.calls(),
            (std::vector<std::string>{"QueryInterface scancontext", "SelectProperties",
                                      "SetText Genes/Extn/Url https://example.test/page",
                                      "SetNumber Disinfect 0", "SetNumber ReadOnly 1", "SweepBuffer  6",
                                      "OnFileFound 0x00040217", "OkToContinue 0x00040217"}));

  // Failing properties are logged, and the buffer is still swept.
  engine.change([](Script& s) {
    // All four property calls fail at once, and all four lines are expected, so one failure must
    // not keep the next property from being tried.
    s.scanContext.selectResult = s.scanContext.urlResult = kFailure;
    s.scanContext.disinfectResult = s.scanContext.readOnlyResult = kFailure;
  });
  EXPECT_EQ(ic_qavi_sweepbuffer(&context, "u", bytes, 6, &results), QAVI_S_OK);
  scanserver::qaviRelease(results);
  for (const char* line :
       {"web scan: could not get property interface", "web scan: could not set 'URL' property",
        "web scan: could not set 'Disinfect' property", "web scan: could not set 'ReadOnly' property"})
    EXPECT_TRUE(syslogHolds(line)) << line;

  // Without a scan context no property is set.
  engine.change([](Script& s) { s.scanContext.queryResult = QAVI_E_NOINTERFACE; });
  engine.clearCalls();
  EXPECT_EQ(ic_qavi_sweepbuffer(&context, "u", bytes, 6, &results), QAVI_S_OK);
  scanserver::qaviRelease(results);
  EXPECT_TRUE(syslogHolds("web scan: could not get scan context"));
  // The prefix "Set" covers both SetText and SetNumber.
  EXPECT_TRUE(engine.calls("Set").empty());
  EXPECT_EQ(engine.calls("SweepBuffer").size(), 1u);
  EXPECT_EQ(engine.lastSweptBytes(), "<html>");
}

}  // namespace
