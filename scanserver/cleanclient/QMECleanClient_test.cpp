// Dispatch of scan results to clean tasks, against the clean daemon's
// stand-in (a real process) and a scripted scan client.
#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/scandefinition/ScanOptions.h"
#include "foundation/threat/ThreatDetail.h"
#include "scanserver/cleanclient/CleanClientTestSupport.h"
#include "scanserver/cleanclient/QMECleanClient.h"
#include "testing/testkit/Eventually.h"

using namespace cleanclienttest;
using platform::Dictionary;
using platform::Value;
namespace opt = foundation;

namespace {

class CleanClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(standIns.cleand);
    // Cleaning fails by default, so a configured follow-up gets its turn; move and delete then
    // succeed and their own codes end up in the reply.
    ASSERT_TRUE(cleand().tell("clean fail"));
    ASSERT_TRUE(cleand().tell("move succeed"));
    ASSERT_TRUE(cleand().tell("delete succeed"));
  }

  std::shared_ptr<QMECleanClient> makeClient(Dictionary config, Dictionary scanConfig = {},
                                             ScriptedScanClient::Script script = nullptr) {
    QMECleanClient::Makers makers;
    makers.scanClient = ScriptedScanClient::factory(scans, std::move(script));
    makers.cleanProxy = [] { return makeProxy(); };
    return QMECleanClient::create(delegate, std::move(config), std::move(scanConfig), std::move(makers));
  }

  cleand::CleanDaemonProcess& cleand() { return *standIns.cleand; }
  // The kinds of the clean daemon's requests since the last call.
  std::vector<std::string> newRequests() {
    cleand().tell("sync");
    std::vector<std::string> kinds;
    const auto all = cleand().requests();
    // Earlier requests stay in the daemon's list, so reading resumes at the mark left by the
    // previous call. A test that calls this once per case therefore sees only that case's
    // requests.
    for (std::size_t i = seenRequests_; i < all.size(); ++i) {
      const std::string& line = all[i];
      const auto blank = line.find(' ');
      // Takes the second word of the line. For "1 delete /a" the blanks are at 1 and 8, so six
      // characters from position 2 give "delete". Without a second blank the length is huge and
      // substr stops at the end of the line.
      kinds.push_back(line.substr(blank + 1, line.find(' ', blank + 1) - blank - 1));
    }
    seenRequests_ = all.size();
    return kinds;
  }

  std::string path() const { return (standIns.root.path() / "threat.bin").string(); }
  std::string moveFolder() const { return (standIns.root.path() / "Infected").string(); }
  // The cleanup data names path(), the same path the tests pass to add(). The table below uses
  // class -1 for a record that gives no class.
  Dictionary threat(int threatClass) const {
    return threatRecord("Quarix-Test-Threat", threatClass, true, cleanupData(path(), 0, 8));
  }

  StandIns standIns;
  std::shared_ptr<Events> events = std::make_shared<Events>();  // the delegate's and replies'
  std::shared_ptr<Events> scans = std::make_shared<Events>();   // the scan client's
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(events);
  std::shared_ptr<Replies> replies = Replies::create();

 private:
  // How many of the daemon's requests newRequests() has already returned.
  std::size_t seenRequests_ = 0;
};

// A missing record and a record without action codes both give an empty list, which differs from
// {0}, the list the tests expect when no task touched the file.
std::vector<std::uint32_t> actionsOf(const Answer& answer) {
  if (!answer.record) return {};
  return foundation::ThreatActionCodes(*answer.record).value_or(std::vector<std::uint32_t>{});
}

// Each row configures the client, adds one threat and checks both the requests the daemon got and
// the action code in the reply. As cleaning fails here, "clean, then delete" must show both
// requests and end with the delete's code 3, while a clean without a follow-up that acts keeps
// code 5.
TEST_F(CleanClientTest, TheResultCodeThreatClassAndConfigurationChooseTheTaskAndItsFollowUp) {
  struct Case {
    const char* name;
    int threatClass;
    Dictionary config;
    std::vector<std::string> requests;
    std::uint32_t action;
  };
  const Value cleanup{opt::scanThreatActionCleanup};
  const Value move{opt::scanThreatActionMove};
  const Value remove{opt::scanThreatActionDelete};
  const Value log{opt::scanThreatActionLog};
  const std::string action(opt::scanThreatAction), failed(opt::scanThreatCleanupFailedAction),
      removePua(opt::scanOptionRemovePUA);
  const std::vector<Case> cases = {
      {"PUA removed, whatever the action",
       4,
       {{removePua, Value(true)}, {action, log}, {failed, remove}},
       {"clean"},
       5},
      {"PUA not removed", 4, {{removePua, Value(false)}, {action, remove}}, {}, 0},
      {"PUA, removal not set", 4, {{action, cleanup}}, {}, 0},
      {"clean, then delete", 1, {{action, cleanup}, {failed, remove}}, {"clean", "delete"}, 3},
      {"clean, then move", 1, {{action, cleanup}, {failed, move}}, {"clean", "move"}, 2},
      {"clean, then log only", 1, {{action, cleanup}, {failed, log}}, {"clean"}, 5},
      {"clean, no follow-up", 1, {{action, cleanup}}, {"clean"}, 5},
      {"move", 1, {{action, move}, {removePua, Value(true)}}, {"move"}, 2},
      {"delete", 1, {{action, remove}}, {"delete"}, 3},
      {"log", 1, {{action, log}, {failed, remove}}, {}, 0},
      {"no action", 1, {}, {}, 0},
      {"unknown action", 1, {{action, Value("scanThreatActionBurn")}}, {}, 0},
      {"class not given", -1, {{action, remove}}, {"delete"}, 3},
  };
  // One client serves all rows; configure() gives it the row's settings before the threat is
  // added.
  auto client = makeClient({});
  for (const Case& c : cases) {
    Dictionary config = c.config;
    // Set for every row, so the rows that move have a destination; the others must come out the
    // same with it.
    config.set(opt::scanThreatMoveFolder, Value(moveFolder()));
    client->configure(config);
    // Answers pile up over the rows, so waiting for one more than before waits for this row's
    // reply. If it never came, last() would not be this row's answer, hence the fatal check.
    const std::size_t before = replies->answers().size();
    client->add(threat(c.threatClass), path(), replies->reply());
    ASSERT_TRUE(replies->waitFor(before + 1)) << c.name;
    EXPECT_EQ(newRequests(), c.requests) << c.name;
    EXPECT_EQ(actionsOf(replies->last()), std::vector<std::uint32_t>{c.action}) << c.name;
  }
}

// Delete is configured on purpose: a result treated as a threat would show up as a delete request,
// while an issue must leave the daemon's list empty.
TEST_F(CleanClientTest, IssuesAreReportedLaterOnTheProcessingQueueWithoutTheCleanDaemon) {
  auto client =
      makeClient({{std::string(opt::scanThreatAction), Value(std::string(opt::scanThreatActionDelete))}});
  for (int code : {1, 2, 3, 5}) {
    const std::size_t before = replies->answers().size();
    client->add(issueRecord(code, "scan timeout"), path(), replies->reply());
    ASSERT_TRUE(replies->waitFor(before + 1)) << code;
    const Answer answer = replies->last();
    // A reply on another thread shows that add() queued the issue instead of answering it before
    // returning.
    EXPECT_NE(answer.thread, std::this_thread::get_id()) << code;
    EXPECT_EQ(answer.lines, std::vector<std::string>{"Issue: 'scan timeout' detected in '" + path() + "'"})
        << code;
    EXPECT_EQ(actionsOf(answer), std::vector<std::uint32_t>{0}) << code;
    EXPECT_EQ(answer.path, path());
  }
  // Read once after the loop, so it covers all four codes.
  EXPECT_EQ(newRequests(), std::vector<std::string>{});
}

// Nothing is waited for here: the reply must already be there when add() returns, on the calling
// thread, with lines, record and path all absent.
TEST_F(CleanClientTest, CleanResultsAndCodesOutsideTheTableAreAnsweredAtOnceWithThreeNothings) {
  auto client =
      makeClient({{std::string(opt::scanThreatAction), Value(std::string(opt::scanThreatActionDelete))}});
  struct Case {
    Dictionary result;
    bool outdated;
  };
  // The last two rows share their low 12 bits: 0x8004021E and 0x121E both end in 0x21E, which is
  // 542, and must be reported as outdated. The engine error -2147220951 is 0x80040229, whose low
  // 12 bits are 553, so it must not be.
  const std::vector<Case> cases = {
      {{}, false},                                                              // clean: empty
      {{{"ScanResult", Value(0)}}, false},                                      // clean
      {{{"ScanResult", Value(6)}}, false},                                      // above the table
      {issueRecord(-2147220951, "internal error"), false},                      // an engine error
      {issueRecord(static_cast<int32_t>(0x8004021E), "internal error"), true},  // data out of date
      {issueRecord(0x121E, "internal error"), true},                            // low 12 bits 542
  };
  for (const Case& c : cases) {
    const std::size_t before = replies->answers().size();
    // The event list is never cleared between rows, so the check compares with the count taken
    // before the call.
    const std::size_t outdated = events->count("outdated");
    client->add(c.result, path(), replies->reply());
    ASSERT_EQ(replies->answers().size(), before + 1) << Value(c.result);
    const Answer answer = replies->last();
    EXPECT_EQ(answer.thread, std::this_thread::get_id());
    EXPECT_FALSE(answer.lines || answer.record || answer.path) << Value(c.result);
    EXPECT_FALSE(client->active());
    EXPECT_EQ(events->count("outdated"), outdated + (c.outdated ? 1 : 0)) << Value(c.result);
  }
  EXPECT_EQ(events->count("done"), 0u) << "no processing pass";
  EXPECT_EQ(newRequests(), std::vector<std::string>{});
}

// Replies and the delegate write to the same event list, which is what makes the order between a
// reply and "done" visible.
TEST_F(CleanClientTest, ResultsRunInTheOrderAddedAndTheDelegateHearsDoneAfterTheLastReply) {
  // The issue b asks nothing of the daemon. With the delete answers coming late, it would overtake
  // a if results did not wait their turn.
  ASSERT_TRUE(cleand().tell("delete succeed late 0.3"));
  auto client =
      makeClient({{std::string(opt::scanThreatAction), Value(std::string(opt::scanThreatActionDelete))}});
  client->add(threat(1), path() + ".a", replies->reply("a", events));
  client->add(issueRecord(3, "scan timeout"), path() + ".b", replies->reply("b", events));
  client->add(threat(1), path() + ".c", replies->reply("c", events));
  EXPECT_TRUE(client->active());
  ASSERT_TRUE(replies->waitFor(3));
  ASSERT_TRUE(events->waitFor("done"));
  std::vector<std::string> order;
  // Other delegate events may stand in the same list, so only replies and "done" are kept.
  for (const std::string& e : events->all())
    if (e.rfind("reply ", 0) == 0 || e == "done") order.push_back(e);
  // Three replies and at least one "done". It is fatal because the next check reads the first
  // three entries.
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 3),
            (std::vector<std::string>{"reply a", "reply b", "reply c"}));
  EXPECT_EQ(order.back(), "done");
  // The client may still count as active for a moment after the delegate hears "done", so this is
  // polled.
  EXPECT_TRUE(testkit::eventually([&] { return !client->active(); }));
  EXPECT_EQ(newRequests(), (std::vector<std::string>{"delete", "delete"}));
}

// The first rescan configuration is replaced before any scan client exists, so "ondemand" must not
// turn up in the recorded calls.
TEST_F(CleanClientTest, TheRescanConfigurationGivenBeforeTheFirstRescanConfiguresTheScanClientMadeLater) {
  auto client =
      makeClient({{std::string(opt::scanThreatAction), Value(std::string(opt::scanThreatActionMove))},
                  {std::string(opt::scanThreatMoveFolder), Value(moveFolder())}},
                 {{"ondemand", Value(true)}});
  client->configureScan({{"onaccess", Value(true)}});
  // Configuring alone makes no scan client; the first one is made when a moved file has to be
  // scanned.
  EXPECT_EQ(scans->count("made"), 0u);
  EXPECT_EQ(client->scanConfiguration(), (Dictionary{{"onaccess", Value(true)}}));
  client->add(threat(1), path(), replies->reply());
  ASSERT_TRUE(replies->waitFor(1));
  const std::string moved = moveFolder() + "/threat.bin";
  // The whole list is compared, so the order counts: the client is configured before its first
  // scan, and the scan is of the file's new place, not its old one.
  EXPECT_EQ(scans->all(),
            (std::vector<std::string>{"made", "configure {\"onaccess\":true}", "scan " + moved}));
  // Once the scan client exists, a new configuration reaches it at once.
  client->configureScan({{"pua", Value(true)}});
  EXPECT_EQ(scans->all().back(), "configure {\"pua\":true}");
}

// A client without any configured action still answers yes; only the log action turns the answer
// to no.
TEST_F(CleanClientTest, WillCleanIsNoOnlyForReportOnly) {
  const std::string action(opt::scanThreatAction);
  auto client = makeClient({});
  EXPECT_TRUE(client->willClean());
  client->configure({{action, Value(std::string(opt::scanThreatActionLog))}});
  EXPECT_FALSE(client->willClean());
  client->configure({{action, Value(std::string(opt::scanThreatActionDelete))}});
  EXPECT_TRUE(client->willClean());
}

}  // namespace
