// Scan jobs and sessions over the scripted engine: the record, time-outs,
// configuration, release and failed engines.

#include "scanserver/session/QMEScanSession.h"

#include <gtest/gtest.h>

#include <thread>

#include "scanserver/adapter/QaviCall.h"
#include "scanserver/scanprotocol/ScanResultRecord.h"
#include "scanserver/session/QMEJob.h"
#include "scanserver/session/SessionTestSupport.h"
#include "testing/testkit/Eventually.h"

namespace {

using fakeengine::Found;
using fakeengine::Hold;
using fakeengine::Identity;
using fakeengine::Script;
using platform::Dictionary;
using sessiontest::record;
using sessiontest::SessionTest;
using namespace std::chrono_literals;

// A job the test answers by hand.
class HandJob final : public QMEJob {
 public:
  using QMEJob::QMEJob;
  // Sweeps nothing, because the tests call `respond` themselves with a result of their choice.
  void scan(scanning_context*, double) override {}
  // The diagnostics lines expected in `kRecords` quote this text, so a change here must be made
  // there too.
  std::string description() const override { return "/Users/someone/file"; }
};

// One engine result with the record and the diagnostics line it must lead to.
struct RecordCase {
  const char* name;
  QAVI_RESULT result;
  Dictionary expected;
  const char* line;  // the "scan" diagnostics line, "" for none
  // GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure,
  // where it would otherwise dump the struct's bytes.
  friend void PrintTo(const RecordCase& c, std::ostream* out) { *out << c.name; }
};

// The fixture supplies the timers and the diagnostics capture, so each case runs with fresh ones.
class ResultRecordTest : public SessionTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(ResultRecordTest, TheEnginesResultBecomesTheRecord) {
  const RecordCase& c = GetParam();
  std::optional<Dictionary> answered;
  int calls = 0;
  {
    // The inner block destroys the job before the checks, so a second answer given by its
    // destructor would show up in `calls`.
    HandJob job([&](Dictionary r) { answered = std::move(r), ++calls; }, timers.loop());
    // None of the table's results is a threat, so the job gets no sweep results to read.
    job.respond(c.result, nullptr);
  }
  EXPECT_EQ(calls, 1) << "answered once; the release answers nothing more";
  EXPECT_EQ(answered, c.expected);
  const auto lines = diagnostics.messages("scan");
  // An empty `line` stands for no diagnostics at all, not for one empty message.
  EXPECT_EQ(lines, *c.line ? std::vector<std::string>{c.line} : std::vector<std::string>{});
}

// Results without a text of their own keep the engine's code: as a signed number in the record and
// as eight hex digits in the diagnostics, so 80040229 appears as -2147220951. The last case shows
// that a success code other than QAVI_S_OK does not count as clean. Its record has the same number
// 1 as a corrupt file, and just the text tells the two apart.
const RecordCase kRecords[] = {
    {"clean", QAVI_S_OK, Dictionary{}, ""},
    {"corrupt", QAVI_E_CORRUPT, record(1, "corrupted file"), "content is corrupt for '/Users/someone/file'"},
    {"encrypted", QAVI_E_ENCRYPTED, record(2, "encrypted file"),
     "content is encrypted for '/Users/someone/file'"},
    {"aborted", QAVI_E_ABORTED, record(3, "scan aborted, possible zip bomb"),
     "scan was aborted for '/Users/someone/file' (possible zip bomb)"},
    {"unsupported", QAVI_E_NOT_SUPPORTED, record(5, "unsupported file format"),
     "unsupported file format for '/Users/someone/file'"},
    {"depth_limit", QAVI_E_LIMIT_DEPTH,
     Dictionary{{"ScanResult", 6}, {"ScanThreat", "limits exceeded"}, {"ScanLimit", "depth"}},
     "limits exceeded (depth) for '/Users/someone/file'"},
    {"ratio_limit", QAVI_E_LIMIT_RATIO,
     Dictionary{{"ScanResult", 6}, {"ScanThreat", "limits exceeded"}, {"ScanLimit", "ratio"}},
     "limits exceeded (ratio) for '/Users/someone/file'"},
    {"read_failure", QAVI_E_STREAM_READ, record(-2147220951, "internal error"),
     "internal error 80040229 while scanning '/Users/someone/file'"},
    {"outdated_data", QAVI_E_DATA_OUTDATED, record(-2147220962, "internal error"),
     "internal error 8004021e while scanning '/Users/someone/file'"},
    {"other_success", QAVI_S_FALSE, record(1, "internal error"),
     "internal error 00000001 while scanning '/Users/someone/file'"},
};

// GoogleTest accepts only letters, digits and underscores in these names and wants each one
// unique, hence "depth_limit" rather than "depth limit".
INSTANTIATE_TEST_SUITE_P(Results, ResultRecordTest, ::testing::ValuesIn(kRecords),
                         [](const auto& info) { return std::string(info.param.name); });

// The first threat fills every key with a value that can be told from a default. The second leaves
// out the identity and the clean-up data, and must still give all nine keys, so a reader of the
// record need not test for missing ones.
TEST_F(SessionTest, AThreatRecordHoldsNineKeys) {
  engine.change([](Script& s) {
    s.sweepResult = QAVI_S_THREAT_FOUND;
    s.found = {Found{.name = "Adware.Sample",
                     .threatClass = 4,
                     .disinfect = 1,
                     .single = 0,
                     .identity = Identity{.subType = 12, .longName = "PUA.Adware.Sample"}}};
    // This is the one item given content, and it must come back as the single entry of
    // "scanCleanup".
    s.accumulator.items[1].content = "module";
  });
  scan("adware");
  auto threat = records.wait("adware");
  ASSERT_TRUE(threat);
  EXPECT_EQ(*threat, (Dictionary{{"ScanResult", 4},
                                 {"ScanThreat", "Adware.Sample"},
                                 {"ScanThreatMulti", 1},
                                 {"ScanThreatFullscan", 0},
                                 {"ScanThreatClass", 4},
                                 {"ScanThreatSubtype", 12},
                                 {"ScanThreatDisinfect", 1},
                                 {"ScanThreatLongname", "PUA.Adware.Sample"},
                                 {"scanCleanup", Dictionary{{"CleanupModule", "module"}}}}));
  const auto lines = diagnostics.messages("scan");
  // Searches for the message instead of comparing the whole list, so other messages under the same
  // tag do not matter.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "found threat Adware.Sample (PUA.Adware.Sample) for '" +
                          (root.path() / "adware").string() + "' cleanup info available: yes"),
            lines.end());

  // No clean-up data: the record still has "scanCleanup", empty.
  engine.change([](Script& s) {
    s.accumulator.enumerator = false;
    s.found = {Found{.name = "Trojan.Sample"}};
  });
  scan("trojan");
  auto trojan = records.wait("trojan");
  ASSERT_TRUE(trojan);
  // The checks below look at three keys, so the count is what shows that the other six are there
  // as well.
  EXPECT_EQ(trojan->size(), 9u);
  EXPECT_EQ(*trojan->find("scanCleanup"), platform::Value(Dictionary{}));
  EXPECT_EQ(*trojan->find("ScanThreatLongname"), platform::Value(""));
  EXPECT_EQ(*trojan->find("ScanThreatSubtype"), platform::Value(0));
}

// Makes the context and the sweep by hand and answers from outside `scan`, so the job holds real
// threat results but has no context to ask for clean-up data.
TEST_F(SessionTest, AThreatAnsweredWithoutAContextSkipsTheCleanUpData) {
  scanning_context context;
  ASSERT_EQ(ic_qavi_init(&context, 0, nullptr), QAVI_S_OK);
  engine.change([](Script& s) { s.found = {Found{.name = "Trojan.Sample"}}; });
  void* results = nullptr;
  ic_qavi_sweepbuffer(&context, "", reinterpret_cast<const uint8_t*>("x"), 1, &results);
  // Holds the results while `respond` reads them through the raw pointer.
  scanserver::QaviRef owned(results);
  std::optional<Dictionary> answered;
  HandJob job([&](Dictionary r) { answered = std::move(r); }, timers.loop());
  job.respond(QAVI_S_THREAT_FOUND, results);
  ASSERT_TRUE(answered);
  EXPECT_EQ(*answered->find("ScanThreat"), platform::Value("Trojan.Sample"));
  EXPECT_EQ(*answered->find("scanCleanup"), platform::Value(Dictionary{}));
  const auto lines = diagnostics.messages("scan");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "skip extracting cleanup, no context"), lines.end());
  // Without a context the job must not even ask the engine, which is more than leaving the
  // dictionary empty.
  EXPECT_TRUE(engine.calls("GetAccumulatedThreats").empty());
  ic_qavi_destroy(&context);
}

TEST_F(SessionTest, WithoutATimeOutASweepRunsAsLongAsItTakes) {
  engine.change([](Script& s) { s.hold = Hold::UntilFinished; });
  scan("slow");
  // The sweep runs on the scan thread. Waiting for this call proves that it has begun; otherwise
  // the check after the advance could pass just because nothing had started.
  ASSERT_TRUE(engine.waitForCall("OnFileFound"));
  // Moves the test's timers, not real time. No "timeout" was configured, so no deadline may fire
  // however far they go.
  advance(10000s);
  EXPECT_FALSE(records.has("slow"));
  engine.finishSweeps();
  EXPECT_EQ(records.wait("slow"), Dictionary{});
}

// Both jobs are asked for at 0 s and so are due at 600 s. At 599 s nothing may happen, and at 601
// s both are late. Each record has the number 3, but the text differs: the swept job reports an
// aborted scan and the unswept one "scan timeout".
TEST_F(SessionTest, ATimeOutAbortsTheSweepAtItsDeadlineAndAnswersAJobThatWaitedPastItUnswept) {
  session->configure({{"timeout", 600}});
  engine.change([](Script& s) { s.hold = Hold::UntilFinished; });
  scan("running");
  ASSERT_TRUE(engine.waitForCall("OnFileFound"));
  // The held sweep keeps the scan thread busy, so this job's time runs out in the queue: a
  // deadline counts from the request, not from the start of the sweep.
  scan("waiting");
  advance(599s);
  EXPECT_FALSE(records.has("running"));
  advance(2s);  // both deadlines passed: the running sweep is aborted
  EXPECT_EQ(records.wait("running"), record(3, "scan aborted, possible zip bomb"));
  EXPECT_EQ(records.wait("waiting"), record(3, "scan timeout"));
  EXPECT_EQ(engine.calls("SweepStream").size(), 1u) << "the job that waited past its deadline is never swept";
  EXPECT_EQ(records.order(), (std::vector<std::string>{"running", "waiting"}));
}

// The first job is asked for at 0 s and due at 5 s; the second is asked for at 4 s and due at 9 s.
// The clock stops at 6 s, between the two, so an abort here could come only from the deadline of
// the job already answered.
TEST_F(SessionTest, ALateDeadlineOfAnAnsweredJobReachesNoLaterJob) {
  session->configure({{"timeout", 5}});
  scan("quick");
  EXPECT_EQ(records.wait("quick"), Dictionary{});
  engine.change([](Script& s) { s.hold = Hold::UntilFinished; });
  advance(4s);
  scan("next");  // its own deadline is 5 s from now
  // The first job already made one such call, so `waitForCall` could return at once. Counting to
  // two waits for the second sweep.
  ASSERT_TRUE(testkit::eventually([&] { return engine.calls("OnFileFound").size() == 2; }));
  advance(2s);  // past the first job's deadline only
  EXPECT_FALSE(records.has("next"));
  engine.finishSweeps();
  EXPECT_EQ(records.wait("next"), Dictionary{});
}

TEST_F(SessionTest, AScanLongerThanThreeSecondsIsReportedOnceWhileItRuns) {
  engine.change([](Script& s) { s.hold = Hold::UntilFinished; });
  scan("short");
  ASSERT_TRUE(engine.waitForCall("OnFileFound"));
  // Stays just under the three seconds after which a scan is reported.
  advance(2900ms);
  engine.finishSweeps();
  ASSERT_TRUE(records.wait("short"));
  advance(10s);  // muted before the answer: the report never fires
  EXPECT_TRUE(diagnostics.messages("scan progress").empty());

  // The percent signs would garble the message if the path were ever used as a format string
  // instead of an argument.
  scan("100% done %s");
  ASSERT_TRUE(testkit::eventually([&] { return engine.calls("OnFileFound").size() == 2; }));
  // Counts from the second scan's own start, because the first scan's time must not carry over.
  advance(3500ms);
  const std::string line =
      "Scan of " + (root.path() / "100% done %s").string() + " took longer than 3.0 seconds";
  EXPECT_TRUE(testkit::eventually([&] { return diagnostics.messages("scan progress").size() == 1; }));
  EXPECT_FALSE(records.has("100% done %s")) << "written while the scan still runs";
  engine.finishSweeps();
  ASSERT_TRUE(records.wait("100% done %s"));
  // Gives a repeating report time to show itself; the list must still hold one message.
  advance(10s);
  EXPECT_EQ(diagnostics.messages("scan progress"), std::vector<std::string>{line});
}

// The held scan keeps the scan thread from taking either configuration, so the second finds the
// first still pending and replaces it as a whole. Had the first been applied too, a write of
// PuaDetection with 1 would come before the one with 0.
TEST_F(SessionTest, OnlyTheLastOfTwoPendingConfigurationsIsApplied) {
  engine.change([](Script& s) { s.hold = Hold::UntilFinished; });
  scan("busy");
  ASSERT_TRUE(engine.waitForCall("OnFileFound"));
  session->configure({{"pua", true}});
  session->configure({{"pua", false}, {"timeout", 30}});
  engine.finishSweeps();
  ASSERT_TRUE(records.wait("busy"));
  engine.change([](Script& s) { s.hold = Hold::None; });
  scan("after");
  ASSERT_TRUE(records.wait("after"));
  // In these recorded calls the number after the option's name is the value's type: 3 for a number
  // and 10 for text, as with Label in a later test.
  EXPECT_EQ(engine.calls("SetConfigValue PuaDetection"),
            std::vector<std::string>{"SetConfigValue PuaDetection 3 0"});
  EXPECT_EQ(diagnostics.messages("scan config"),
            (std::vector<std::string>{"Configuring pua: disabled", "Configuring timeout: 30.000000"}));
}

// A configuration does not wait its turn behind queued jobs. "second" was queued before it and
// must still be swept with it, while the sweep already running is left as it was.
TEST_F(SessionTest, AConfigurationSentAfterAQueuedScanIsAppliedBeforeIt) {
  engine.change([](Script& s) { s.hold = Hold::UntilFinished; });
  scan("first");
  ASSERT_TRUE(engine.waitForCall("OnFileFound"));
  scan("second");
  session->configure({{"pua", true}});
  // Must come before `finishSweeps`: once "first" ends, the scan thread goes straight on to
  // "second", which could otherwise start under the old hold.
  engine.change([](Script& s) { s.hold = Hold::None; });
  engine.finishSweeps();
  ASSERT_TRUE(records.wait("second"));
  const auto calls = engine.calls();
  const auto puaAt = std::find(calls.begin(), calls.end(), "SetConfigValue PuaDetection 3 1");
  ASSERT_NE(puaAt, calls.end());
  // The position of the PuaDetection write splits the calls in two: "second" must be swept after
  // it and, in the next check, "first" before it.
  EXPECT_EQ(std::count(puaAt, calls.end(), "SweepStream " + (root.path() / "second").string()), 1);
  EXPECT_EQ(std::count(calls.begin(), puaAt, "SweepStream " + (root.path() / "first").string()), 1);
}

// With `UntilStop` the sweep ends only when it is told to, and the test never finishes it. The
// release can therefore return only if it aborts the sweep itself.
TEST_F(SessionTest, ReleasingASessionAbortsItsSweepAndAnswersEveryQueuedJob) {
  engine.change([](Script& s) { s.hold = Hold::UntilStop; });
  scan("running");
  ASSERT_TRUE(engine.waitForCall("OnFileFound"));
  scan("queued1");
  scan("queued2");
  session.reset();  // returns once the thread has ended
  for (const char* name : {"running", "queued1", "queued2"})
    EXPECT_EQ(records.wait(name), record(3, "scan aborted, possible zip bomb")) << name;
  // One sweep for three jobs: the queued ones are answered without reaching the engine.
  EXPECT_EQ(engine.calls("SweepStream").size(), 1u);
  EXPECT_EQ(engine.liveObjects(), 0) << "the context was destroyed";
  const auto lines = diagnostics.messages("scan session");
  for (const char* line : {"deallocating session", "terminating scanning thread"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  // `rfind` with position 0 tests for a prefix; the rest of each message names the file and
  // differs.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("aborting queued scan '", 0) == 0; }),
            2);
  EXPECT_EQ(diagnostics.messages("scan end").size(), 1u);
}

TEST_F(SessionTest, ASessionWhoseEngineFailsAnswersEveryJobAtOnceAsAborted) {
  // The fixture's session ends before the script changes, so the failure meets only the new one.
  // This end also writes the first of the two "scan end" messages waited for below.
  session.reset();
  engine.change([](Script& s) { s.initialiseResult = QAVI_E_FAIL; });
  session = std::make_unique<QMEScanSession>(timers.loop());
  scan("early");
  // Holds whether the job arrives before or after the thread has given up, so the test need not
  // control which comes first.
  EXPECT_EQ(records.wait("early"), record(3, "scan aborted, possible zip bomb"));
  // Once the thread has ended, a later job is answered on the caller's thread.
  ASSERT_TRUE(testkit::eventually([&] { return diagnostics.messages("scan end").size() == 2; }));
  scan("later");
  // Looks without waiting: the answer must be there as soon as the request has returned.
  EXPECT_TRUE(records.has("later"));
  EXPECT_EQ(records.wait("later"), record(3, "scan aborted, possible zip bomb"));
  EXPECT_TRUE(engine.calls("SweepStream").empty());
}

// Gives every known key and several free ones in one configuration, then compares the messages and
// the engine calls as whole lists, so that a lost, added or reordered step shows.
TEST_F(SessionTest, EachConfigurationKeyActsOnItsOwnInOrder) {
  // Makes one write in the middle fail; the keys after it must still be applied.
  engine.change([](Script& s) { s.options["onaccess"].writeResult = QAVI_E_NOT_SUPPORTED; });
  scan("ready");  // the engine object exists once this is answered
  ASSERT_TRUE(records.wait("ready"));
  // Drops the calls made while the context was set up, so the list below holds just those of the
  // configuration.
  engine.clearCalls();
  // The order of the entries matters, as both lists below follow it. "onaccess" is false and so
  // ends up as a plain option instead of a preset, and the array under "Ignored" leaves neither a
  // message nor a call.
  session->configure(Dictionary::fromEntries({{"timeout", 0.5},
                                              {"archive", true},
                                              {"pua", true},
                                              {"liveprotection", true},
                                              {"onaccessmaconly", true},
                                              {"web", true},
                                              {"onaccess", false},
                                              {"Label", "abc"},
                                              {"Depth", 42},
                                              {"Ratio", 2.5},
                                              {"Ignored", platform::Array{1}},
                                              {"ondemand", true},
                                              {"AfterOnDemand", 1}}));
  scan("configured");
  ASSERT_TRUE(records.wait("configured"));
  EXPECT_EQ(diagnostics.messages("scan config"),
            (std::vector<std::string>{
                "Configuring timeout: 0.500000", "Configuring archive scanning: enabled",
                "Configuring pua: enabled", "Configuring live protection: enabled",
                "Configuring for on-access without dos scanning", "Configuring for web",
                "configuring onaccess = 0", "Failed to set config option 'onaccess' to '0'",
                "configuring Label = 'abc'", "configuring Depth = 42", "configuring Ratio = 2.5",
                "Configuring for on-demand", "configuring AfterOnDemand = 1"}));
  // "archive" alone leads to three writes and "onaccessmaconly" to four. "ondemand" sets FullSweep
  // as well, but no call is expected for a value the engine already holds.
  EXPECT_EQ(
      engine.calls("SetConfigValue "),
      (std::vector<std::string>{"SetConfigValue Hfs 3 1", "SetConfigValue Dmg 3 1", "SetConfigValue Xar 3 1",
                                "SetConfigValue PuaDetection 3 1", "SetConfigValue QXLLiveProtection 3 1",
                                "SetConfigValue PEHandling 3 0", "SetConfigValue DynamicDecompression 3 0",
                                "SetConfigValue Emulation 3 0", "SetConfigValue HelpHandling 3 2",
                                "SetConfigValue GrpArchiveUnpack 3 1", "SetConfigValue GrpWebArchive 3 1",
                                "SetConfigValue GrpWebEncoding 3 1", "SetConfigValue onaccess 3 0",
                                "SetConfigValue Label 10 abc", "SetConfigValue Depth 3 42",
                                "SetConfigValue Ratio 3 2.5", "SetConfigValue AfterOnDemand 3 1"}))
      << "FullSweep already holds 0";
  // On demand moves the scan thread into the background band for the rest of its life.
  EXPECT_EQ(engine.writerPriority("AfterOnDemand"), "nice=19 io=3");
  // Depth comes before "ondemand" and AfterOnDemand after it, so the priority must drop between
  // these two writes and not for the whole configuration at once.
  EXPECT_NE(engine.writerPriority("Depth"), engine.writerPriority("AfterOnDemand"));

  // "onaccess" restores what the version without dos scanning turned off.
  engine.clearCalls();
  // HelpHandling goes from 2 back to 1 and the other three from 0 to 1. The preset sets
  // NamespaceSupport too, but no call is expected for it here.
  session->configure({{"onaccess", true}});
  scan("onaccess");
  ASSERT_TRUE(records.wait("onaccess"));
  EXPECT_EQ(
      engine.calls("SetConfigValue "),
      (std::vector<std::string>{"SetConfigValue PEHandling 3 1", "SetConfigValue DynamicDecompression 3 1",
                                "SetConfigValue Emulation 3 1", "SetConfigValue HelpHandling 3 1"}));
}

// Neither request goes through the queue, so the results are checked without waiting, and the
// replies may capture locals by reference.
TEST_F(SessionTest, PingAndAccumulatedResultsAnswerAtOnce) {
  bool alive = false;
  session->ping([&](bool yes) { alive = yes; });
  EXPECT_TRUE(alive);
  std::optional<Dictionary> accumulated;
  session->accumulatedScanResults([&](Dictionary r) { accumulated = std::move(r); });
  EXPECT_EQ(accumulated, Dictionary{});
}

TEST_F(SessionTest, ContentIsSweptAsABufferWithItsUrl) {
  const std::string page = "<html>";
  // Six bytes, the number that the diagnostics message below must give.
  session->scanContent(platform::Data(page.begin(), page.end()), "https://example.test/",
                       records.reply("page"));
  EXPECT_EQ(records.wait("page"), Dictionary{});
  EXPECT_EQ(engine.lastSweptBytes(), "<html>");
  // The sweep itself gets just the bytes, so the address has to reach the engine as a separate
  // text value.
  EXPECT_EQ(engine.calls("SetText"),
            std::vector<std::string>{"SetText Genes/Extn/Url https://example.test/"});
  EXPECT_EQ(diagnostics.messages("scan xpc"),
            std::vector<std::string>{"scanning content, 6 bytes, for url 'https://example.test/'"});
}

// A reply runs on the scan thread; its exception must not end that thread
// (and with it the daemon).
TEST_F(SessionTest, AReplyThatThrowsLeavesTheSessionServing) {
  const std::string path = file("throws", "content");
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The 7 is the length of "content". The test closes its descriptor as soon as the request
  // returns, while the job may still be waiting, so the session must not depend on the caller
  // keeping it open.
  session->scanHandle(fd, 7, path, [](Dictionary) { throw std::runtime_error("reply failed"); });
  ::close(fd);
  // An exception that left the thread's function would end the process through `std::terminate`,
  // so an answer to this scan proves that it was caught.
  scan("next");
  EXPECT_EQ(records.wait("next"), Dictionary{});
  const auto lines = diagnostics.messages("scan session");
  // The exception's own text is kept after the path, so a failing reply can be traced to its file.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "scan of '" + path + "' failed: reply failed"),
            lines.end());
}

}  // namespace

namespace {

// A session of its callers' threads (an on-access channel's): each scan runs
// on the thread that asks and is answered before the request returns.
class CallersSessionTest : public SessionTest {
 protected:
  // Swaps the fixture's threaded session for one without a thread. The first is released
  // beforehand, so the two never run side by side.
  CallersSessionTest() {
    session.reset();
    session = std::make_unique<QMEScanSession>(timers.loop(), QMEScanSession::Threads::Callers);
  }
  // Lines of a tag that begin with `start` (the fixture's first session, with
  // a thread, wrote its own).
  std::size_t lines(const std::string& tag, const std::string& start) {
    // Takes one copy of the messages, so that both iterators below belong to the same list.
    const auto all = diagnostics.messages(tag);
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; }));
  }
  // Scans on a thread of its own, for sweeps the test holds.
  std::thread scanAside(const std::string& name) {
    file(name, "content");
    // Copies the name because the thread outlives this call. The test must join the returned
    // thread, since destroying a joinable one ends the process.
    return std::thread([this, name] { scan(name); });
  }
};

// Nothing here waits. Both the answer and the thread's id are checked right after the request,
// which works only if the reply ran inside it.
TEST_F(CallersSessionTest, AScanIsAnsweredOnTheCallersThreadBeforeTheRequestReturns) {
  engine.change([](Script& s) {
    s.sweepResult = QAVI_S_THREAT_FOUND;
    s.found = {Found{.name = "Trojan.Sample"}};
  });
  const std::string path = file("threat", "content");
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  std::optional<Dictionary> answer;
  std::thread::id answeredOn;
  session->scanHandle(fd, 7, path, [&](Dictionary r) {
    answer = std::move(r);
    answeredOn = std::this_thread::get_id();
  });
  ::close(fd);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answeredOn, std::this_thread::get_id());
  EXPECT_EQ(answer->find("ScanThreat")->stringValue(), "Trojan.Sample");
  // Clears the threat, so the next record shows that nothing of the last scan stays behind in the
  // shared context.
  engine.change([](Script& s) {
    s.sweepResult = QAVI_S_OK;
    s.found.clear();
  });
  scan("clean");
  EXPECT_TRUE(records.has("clean"));
  EXPECT_EQ(records.wait("clean"), Dictionary{});
  EXPECT_EQ(lines("scan start", "started new session for scanning"), 1u) << "one context for every scan";
}

// The first scan makes the context, so the two configurations meet an existing one. With no thread
// to take them, they stay pending until the next scan asks, and the later one replaces the
// earlier.
TEST_F(CallersSessionTest, AConfigurationIsAppliedBeforeTheNextScan) {
  scan("first");
  session->configure({{"pua", true}});
  session->configure({{"pua", false}, {"timeout", 30}});
  scan("second");
  const auto calls = engine.calls();
  const auto puaAt = std::find(calls.begin(), calls.end(), "SetConfigValue PuaDetection 3 0");
  ASSERT_NE(puaAt, calls.end());
  EXPECT_EQ(std::count(puaAt, calls.end(), "SweepStream " + (root.path() / "second").string()), 1);
  EXPECT_EQ(engine.calls("SetConfigValue PuaDetection").size(), 1u) << "only the last pending one";
}

// The request blocks its caller until the answer, so the scans run on threads of their own and
// leave the test's thread free to move the clock or abort.
TEST_F(CallersSessionTest, TheTimeOutAndAnAbortEndTheSweepOnTheCallersThread) {
  session->configure({{"timeout", 600}});
  engine.change([](Script& s) { s.hold = Hold::UntilStop; });
  std::thread timed = scanAside("timed");
  ASSERT_TRUE(engine.waitForCall("OnFileFound"));
  advance(599s);
  EXPECT_FALSE(records.has("timed"));
  advance(2s);
  EXPECT_EQ(records.wait("timed"), record(3, "scan aborted, possible zip bomb"));
  timed.join();

  std::thread aborted = scanAside("aborted");
  // The timed scan already made the first of these calls, so two of them mean that the second
  // sweep is running.
  ASSERT_TRUE(testkit::eventually([&] { return engine.calls("OnFileFound").size() == 2; }));
  // This scan began at 601 s on the test's clock and is due at 1201 s. The clock does not move
  // again, so only the abort can end it.
  session->abortCurrentScan();
  EXPECT_EQ(records.wait("aborted"), record(3, "scan aborted, possible zip bomb"));
  aborted.join();
}

TEST_F(CallersSessionTest, ReleasingTheSessionAbortsTheSweepWaitsForItAndDestroysTheContext) {
  engine.change([](Script& s) { s.hold = Hold::UntilStop; });
  std::thread running = scanAside("running");
  // The other thread must be inside the scan before `session` is reset, or it could find the
  // pointer already empty.
  ASSERT_TRUE(engine.waitForCall("OnFileFound"));
  session.reset();  // returns once the sweep has ended
  // Looks without waiting, before the join: the running scan must be answered by the time the
  // release returns.
  EXPECT_TRUE(records.has("running"));
  EXPECT_EQ(engine.liveObjects(), 0) << "the context was destroyed";
  running.join();
  EXPECT_EQ(records.wait("running"), record(3, "scan aborted, possible zip bomb"));
  EXPECT_EQ(lines("scan end", "Ending session for"), 1u);
}

// The release comes from inside the very scan it would have to wait for, on the same thread, so
// waiting here would never end. The context must instead outlive the job and be destroyed when the
// job is done.
TEST_F(CallersSessionTest, AReplyMayReleaseItsSession) {
  const std::string path = file("last", "content");
  const int fd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  bool answered = false;
  session->scanHandle(fd, 7, path, [&](Dictionary) {
    answered = true;
    session.reset();
  });
  ::close(fd);
  EXPECT_TRUE(answered);
  EXPECT_EQ(engine.liveObjects(), 0) << "destroyed once its job was done";
  EXPECT_EQ(lines("scan end", "Ending session for"), 1u);
}

TEST_F(CallersSessionTest, ASessionWhoseEngineFailsAnswersEveryScanAsAbortedUnswept) {
  session.reset();
  engine.change([](Script& s) { s.initialiseResult = QAVI_E_FAIL; });
  session = std::make_unique<QMEScanSession>(timers.loop(), QMEScanSession::Threads::Callers);
  // Two scans, because the failure must hold for later requests as well as for the one that first
  // tries to make the context.
  for (const char* name : {"early", "later"}) {
    scan(name);
    // No thread is involved, so even a refused scan is answered before the request returns.
    EXPECT_TRUE(records.has(name));
    EXPECT_EQ(records.wait(name), record(3, "scan aborted, possible zip bomb")) << name;
  }
  EXPECT_TRUE(engine.calls("SweepStream").empty());
}

}  // namespace
