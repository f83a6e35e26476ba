// QuarixPoke against the status-socket stand-in, for what the real daemon
// cannot be made to do, and with no daemon at all.

#include <gtest/gtest.h>

#include <csignal>

#include "testing/logcapture/LogCapture.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/SandboxRoot.h"
#include "updated/testcycle/RefreshProcess.h"
#include "updatetools/poke/PokeRun.h"

namespace {

using poketest::PokeRun;

const std::string kConnected = "Connected to QuarixRefresh\n\n";

class PokeStandInTest : public ::testing::Test {
 protected:
  PokeStandInTest() {
    refreshtest::installRefreshBundle();
    // Three attempts 20 ms apart, and 1500 ms for an answer, so that a case whose answer never
    // comes ends in seconds and not after the default minute.
    poketest::writePokeSettings(20, 3, 1500);
  }
  void startServer() {
    server_ = std::make_unique<testkit::StandInProcess>(QUARIX_UPDATE_STATUS_SERVER_PATH, std::vector<std::string>{});
    // A failed ASSERT leaves only this function; the test body that called it goes on.
    ASSERT_TRUE(server_->waitReady());
  }
  void command(const std::string& line) { ASSERT_FALSE(server_->request(line).empty()) << line; }

  testkit::SandboxRoot root;
  std::unique_ptr<testkit::StandInProcess> server_;
};

TEST_F(PokeStandInTest, AnswersTheDaemonCannotGive) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // stand-in commands before the tool starts
    std::vector<std::string> after;   // once the tool has sent its update request
    std::string err;
    int status;
  };
  // Causes 6 and 10 are the first past their lists in StatusPrinter: six update texts cover 0 to
  // 5, ten download texts 0 to 9. Cause 5 is therefore the last known update cause and ends with
  // 2, not 22.
  const Case cases[] = {
      {"ShortFirstAnswer", {"reply status short"}, {}, "Error: wrong reply size (kFRGetStatus)!\n\n", 1},
      {"FirstAnswerNeverSent", {"reply status never"}, {}, "Error: receive message failed (kFRGetStatus)!\n\n", 1},
      {"UpdateRefused", {"answer update refuse"}, {}, "Unable to perform an update at this time!\n\n", 1},
      {"ShortUpdateAnswer", {"reply update short"}, {}, "Error: wrong reply size (kFRUpdateNow)!\n\n", 1},
      {"UpdateAnswerNeverSent", {"reply update never"}, {}, "Error: receive message failed (kFRUpdateNow)!\n\n", 1},
      {"UpdateFailedWithCause5", {}, {"status 8 cause=5"}, "Update failed!\n\n", 2},
      {"UnknownUpdateCause", {}, {"status 8 cause=6"}, "Unknown update error! Exiting...\n", 22},
      {"UnknownDownloadCause", {}, {"status 6 cause=10"}, "Unknown download error! Exiting...\n", 22},
      {"State17", {}, {"status 17"}, "Unknown AutoUpdate status 17\n", 2},
      {"State18", {}, {"status 18"}, "Unknown AutoUpdate status 18\n", 2},
      {"ShortStatusAnswer", {}, {"status 4", "reply status short", "status 5"}, "Checking primary server...\n\n"
                                                                               "Error: wrong reply size!\n\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startServer();
    // Given before the tool starts, because they shape the very first answers it gets.
    for (const std::string& line : c.before) command(line);
    PokeRun poke;
    if (!c.after.empty()) {
      // A state set before the tool follows the update could reach it as its first answer, which
      // firstAnswer() treats differently from a later change.
      ASSERT_TRUE(server_->waitFor("request 0 watches 1"));
      for (const std::string& line : c.after) command(line);
    }
    const auto result = poke.finish();
    EXPECT_EQ(result.out, poketest::expectedBanner());
    EXPECT_EQ(result.err, kConnected + c.err);
    EXPECT_EQ(result.exitStatus, c.status);
    server_.reset();
  }
}

// However the cancel request is answered, the interrupt adds one line break to standard output;
// the cases differ in the error text and the status.
TEST_F(PokeStandInTest, CtrlCAndTheCancelAnswers) {
  struct Case {
    const char* name;
    std::string setup;
    std::string err;
    int status;
  };
  const Case cases[] = {
      {"Refused", "answer cancel refuse", "", 0},
      {"ShortAnswer", "reply cancel short", "\nError: wrong reply size!\n\n", 1},
      {"AnswerNeverSent", "reply cancel never", "\nError: receive message failed!\n\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    startServer();
    command(c.setup);
    // A download is already under way when the tool connects, so it follows that one at 20 of 100.
    command("status 2 total=100 current=20");
    PokeRun poke;
    // The signal must find the tool following the download, not still connecting.
    ASSERT_TRUE(poke.waitForError(kConnected + "Downloaded 20%\n"));
    poke.signal(SIGINT);
    // Shows that the signal led to a request; the refused case prints nothing that would tell.
    ASSERT_TRUE(server_->waitFor("request 1 watches 1"));
    const auto result = poke.finish();
    EXPECT_EQ(result.out, poketest::expectedBanner() + "\n");
    EXPECT_EQ(result.err, kConnected + "Downloaded 20%\n" + c.err);
    EXPECT_EQ(result.exitStatus, c.status);
    server_.reset();
  }
}

TEST_F(PokeStandInTest, AWatchClosedMidwayIsMadeAgainOnceWithoutDoubledLines) {
  startServer();
  PokeRun poke;
  ASSERT_TRUE(server_->waitFor("request 0 watches 1"));
  command("status 2 total=100 current=10");
  ASSERT_TRUE(poke.waitForError(kConnected + "Downloaded 10%\n"));
  ASSERT_TRUE(server_->waitFor("request 4 watches 1"));
  command("close");
  // The progress line before it keeps the first greeting from matching, so this waits for the
  // second connection.
  ASSERT_TRUE(poke.waitForError("Downloaded 10%\n" + kConnected));
  ASSERT_TRUE(server_->waitFor("request 4 watches 1")) << "one watch, made again";
  ASSERT_TRUE(server_->waitFor("request 4 watches 1")) << "the answer to it sent back";
  command("status 2 total=100 current=50");
  ASSERT_TRUE(poke.waitForError("Downloaded 50%\n"));
  command("status 1");
  const auto result = poke.finish();
  // "Downloaded 10%" stands once although the new connection meets the same state, because the
  // step already shown is remembered. The empty line before the last message is the break owed
  // after progress lines.
  EXPECT_EQ(result.err,
            kConnected + "Downloaded 10%\n" + kConnected + "Downloaded 50%\n\nQuarix Anti-Virus was updated\n\n");
  EXPECT_EQ(result.exitStatus, 0);
  for (const std::string& line : server_->lines()) EXPECT_EQ(line.find("watches 2"), std::string::npos) << line;
}

TEST_F(PokeStandInTest, WithoutADaemon) {
  logcapture::DiagnosticsLog diagnostics{root};
  {
    SCOPED_TRACE("the attempts, then not running");
    PokeRun poke;
    const auto result = poke.finish();
    EXPECT_EQ(result.out, poketest::expectedBanner());
    EXPECT_EQ(result.err, "Error: QuarixRefresh not running\n\n");
    EXPECT_EQ(result.exitStatus, 1);
    // The start is logged once, however many attempts follow.
    EXPECT_EQ(diagnostics.messagesOf("QuarixPoke", "start"), std::vector<std::string>{"QuarixPoke started"});
  }
  {
    SCOPED_TRACE("Ctrl-C between attempts stops at once");
    // A pause of ten minutes against a finish of 30 seconds: unless the signal breaks the pause,
    // the tool is killed and has no exit status.
    poketest::writePokeSettings(600000, 18, 1500);
    PokeRun poke;
    // The banner shows that the tool itself is running before the signal is sent.
    ASSERT_TRUE(poke.waitForOutput(poketest::expectedBanner()));
    poke.signal(SIGINT);
    const auto result = poke.finish(std::chrono::seconds(30));
    EXPECT_EQ(result.out, poketest::expectedBanner() + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.exitStatus, 0);
  }
}

}  // namespace
