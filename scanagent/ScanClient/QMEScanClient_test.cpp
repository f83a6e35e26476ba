// The scan agent's scanner client against the real scan daemon (our engine
// and test set, the configuration daemon and the stand-ins of the outside
// services), and against a scanner service of the test's own where the
// daemon cannot show it: a reply without a record, a call that fails.
#include "scanagent/ScanClient/QMEScanClient.h"

#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "scanagent/ScanAgentTestSupport.h"
#include "platform/core/SystemPath.h"
#include "scanserver/inspectd/ScanDaemonTestSupport.h"
#include "scanserver/scanprotocol/QMEScanSessionProtocol.h"
#include "scanserver/scanprotocol/ScanResultRecord.h"

namespace {

namespace fs = std::filesystem;
using platform::Dictionary;
using platform::Value;
using scanagenttest::quickHelper;
using testkit::eventually;

// Turns potentially unwanted application detection on, so a daemon test can tell that this
// configuration reached the session: a file with the PUA marker then answers threat class 4.
const Dictionary kPuaConfiguration{
    {"archive", Value(false)}, {"pua", Value(true)}, {"liveprotection", Value(true)}, {"ondemand", Value(true)}};

// Whether the process holds a descriptor of the file.
bool holdsOpen(pid_t pid, const fs::path& file) {
  // With an error code passed, a process that has gone gives an empty loop, and so false, where
  // the plain constructor would throw.
  std::error_code error;
  // The comparison is exact, so the file must be given as the kernel shows it, absolute and with
  // links resolved. A descriptor closed meanwhile reads as an empty path and does not match.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error))
    if (fs::read_symlink(entry.path(), error) == file) return true;
  return false;
}

// The client is built with the fixture, before any daemon runs, and each test chooses when to call
// startAll. The tests can thus put a configure or a scan ahead of the first session.
class ScanClientDaemonTest : public inspectdtest::ScanDaemonTest {
 protected:
  void SetUp() override { installEngine(); }
  void TearDown() override { client.reset(); }
  void startAll() {
    startServices(false);
    startScanDaemon(false);
  }
  std::unique_ptr<scanagent::QMEScanClient> client = std::make_unique<scanagent::QMEScanClient>(quickHelper());
};

// The scan opens the file before it waits for a session, which is why it can return here; past
// that point it would wait without end.
TEST_F(ScanClientDaemonTest, WhatCannotBeOpenedAsAFileGetsTheOpenFailureLineAndNothingAtOnce) {
  // No service is needed: nothing is sent.
  const fs::path fifo = documents / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string line;
  } const cases[] = {
      {documents / "absent", "(2):No such file or directory"},
      {fifo, "(22):Invalid argument"},
      {documents, "(22):Invalid argument"},
  };
  for (const Case& c : cases) {
    // Each case must leave exactly one line. Its being the only one also shows that the scan
    // stopped before its own "scanning" line.
    log.forget();
    EXPECT_EQ(client->scan(c.path), std::nullopt) << c.path;
    EXPECT_EQ(log.messages("scan"),
              std::vector<std::string>{"Failed to open '" + c.path.string() + "' for scanning " + c.line});
  }
}

TEST_F(ScanClientDaemonTest, AConfigurationGivenBeforeTheFirstSessionReachesIt) {
  // Without a session the client only stores this; sessionChanged sends it once the daemon
  // answers.
  client->configure(kPuaConfiguration);
  startAll();
  const auto pua = write("adware", std::string(enginefixture::kPuaMarker));
  auto found = client->scan(pua.string());
  ASSERT_TRUE(found);
  EXPECT_EQ(*found->find(kScanThreatClassKey), Value(4));
  EXPECT_EQ(*found->find(kScanThreatLongnameKey), Value(enginefixture::kPuaLongName));

  const auto marker = write("marked", "x" + std::string(enginefixture::kThreatMarker));
  auto threat = client->scan(marker.string());
  ASSERT_TRUE(threat);
  EXPECT_EQ(*threat->find(kScanResultKey), Value(kScanResultThreat));
  EXPECT_EQ(*threat->find(kScanThreatKey), Value(enginefixture::kThreatName));
  // A clean file answers an empty record, which is different from nullopt, the answer for no
  // result at all.
  EXPECT_EQ(client->scan(write("clean.txt", "nothing here").string()), Dictionary{});
  EXPECT_EQ(log.messages("scan").at(0), "scanning '" + pua.string() + "'");
}

TEST_F(ScanClientDaemonTest, ADaemonLostMidSweepAnswersNothingAndTheNextScanWaitsForTheNewSession) {
  startAll();
  client->configure(kPuaConfiguration);
  const auto big = write("big.img", "");
  // 16 << 30 is 17179869184 bytes, 16 GiB, with no disk blocks behind them.
  fs::resize_file(big, 16ull << 30);  // sparse, slow to sweep
  auto sweep = std::async(std::launch::async, [&] { return client->scan(big.string()); });
  // The descriptor travels with the call, so the daemon's holding the file proves that the call
  // arrived. Killed earlier, the daemon could leave the scan still waiting for a session, and the
  // test would hang.
  ASSERT_TRUE(eventually([&] { return holdsOpen(scanDaemon->pid(), big); }));
  scanDaemon->kill();
  // Both the call's error handler and the session's status handler may report the loss. The first
  // one ends the call, and finish ignores the other.
  EXPECT_EQ(sweep.get(), std::nullopt);
  scanDaemon.reset();

  // Asked before the daemon is back: it waits, and the new session is configured again.
  const auto pua = write("adware", std::string(enginefixture::kPuaMarker));
  auto next = std::async(std::launch::async, [&] { return client->scan(pua.string()); });
  startScanDaemon(false);
  auto found = next.get();
  ASSERT_TRUE(found);
  // Nothing called configure again, so the class shows that the client sent its stored
  // configuration to the new session.
  EXPECT_EQ(*found->find(kScanThreatClassKey), Value(4));
}

// A scanner service of the test's own: answers every scan as told.
class ScriptedScanner : public platform::xpc::ExportedObject {
 public:
  enum class Answer { Nothing, Failure };
  explicit ScriptedScanner(Answer answer) : answer_(answer) {}
  void invoke(platform::xpc::Invocation invocation, platform::xpc::Reply reply) override {
    // Other selectors get no reply; the tests below send only scans.
    if (invocation.selector != kScanHandleSelector) return;
    if (answer_ == Answer::Nothing)
      reply.send({Value()});
    else
      reply.fail("the scanner refused");
  }

 private:
  const Answer answer_;
};

class ScanClientScriptedTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(manager.waitReady()); }
  void TearDown() override {
    // The client goes first, so that stopping the service is not a lost session to it.
    client.reset();
    if (service) service->stopService(kScannerServiceName);
  }
  // The client has been looking for the service since the fixture was built; the helper's delay of
  // 1 s keeps its next attempt near.
  void serve(ScriptedScanner::Answer answer) {
    service = foundation::QMEXPCServiceHelper::create();
    service->setRetryDelay(1);
    service->startServiceWithHandlerObject(kScannerServiceName, std::make_shared<ScriptedScanner>(answer),
                                           scanSessionInterface());
  }
  fs::path file() const {
    const fs::path path = root.path() / "file";
    // The temporary stream closes at the end of the statement, so the content is written before
    // the path is handed out.
    std::ofstream(path) << "content";
    return path;
  }

  // Members are built in this order and destroyed in reverse: the log needs the sandbox, and the
  // client goes before the service manager.
  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog log{root};
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  std::shared_ptr<foundation::QMEXPCServiceHelper> service;
  std::unique_ptr<scanagent::QMEScanClient> client = std::make_unique<scanagent::QMEScanClient>(quickHelper());
};

TEST_F(ScanClientScriptedTest, AReplyWithoutARecordIsTheInternalErrorNeverClean) {
  serve(ScriptedScanner::Answer::Nothing);
  const fs::path path = file();
  EXPECT_EQ(client->scan(path.string()), missingScanRecord());
  // The reply handler logs before it wakes the scan, so both lines are there, in this order, when
  // scan returns.
  EXPECT_EQ(log.messages("scan"), (std::vector<std::string>{"scanning '" + path.string() + "'",
                                                            "scan outcome on '" + path.string() + "' was nil"}));
}

TEST_F(ScanClientScriptedTest, AFailedCallAnswersItsError) {
  serve(ScriptedScanner::Answer::Failure);
  auto answer = client->scan(file().string());
  ASSERT_TRUE(answer);
  // The error key stands alone, so a caller can tell a failed call from a scan record and from the
  // empty record of a clean file.
  ASSERT_EQ(answer->size(), 1u);
  EXPECT_TRUE(logcapture::holds(answer->find("error")->stringValue(), "the scanner refused"));
}

}  // namespace
