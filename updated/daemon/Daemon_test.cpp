// The daemon as a real process in a sandbox, with the real configuration
// daemon, spoken to over its sockets by raw 2084-byte clients.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "configd/policyd/PolicydTestSupport.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/Eventually.h"
#include "updated/daemon/PreferencesTestSupport.h"
#include "updated/daemon/StatusLog.h"
#include "updated/daemon/StatusServer.h"
#include "updated/testcycle/RefreshProcess.h"
#include "updated/testcycle/ScriptedCycle.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace fp = frprotocol;
using platform::Dictionary;
using platform::Value;
using refreshtest::closedByPeer;
using refreshtest::command;
using refreshtest::connectTo;
using refreshtest::currentStatus;
using refreshtest::receiveMessage;
using refreshtest::sendMessage;
using refreshtest::silentFor;
using refreshtest::waitForState;

const std::string secureSocket() { return fp::frSecureSocketPath(); }
const std::string ordinarySocket() { return fp::frUnsecureSocketPath(); }

// Settings go through the configuration daemon, which writes the daemon's file.
void writeInstalledPreferences(const Dictionary& d) {
  QAVGlobalSettingsClient update("com.quarix.UpdatePreferences");
  for (const auto& [key, value] : d) update.setObject(value, key, Value("test"));
  // An answer comes after every one-way change before it.
  update.stringForKey("PrimaryServerURL");
}
const Dictionary kHttpServer{{"PrimaryServerType", Value(1)}, {"PrimaryServerURL", Value("http://mirror.test/qau")}};

// Gives nothing unless the file can be read and has a dictionary at its root. The tests call it
// after they have seen the state they expect to find saved.
std::optional<platform::Dictionary> statusFile() {
  const auto v = platform::plist::read(platform::systemPath(refresh::kStatusFile));
  if (!v || !v->isDictionary()) return std::nullopt;
  return v->dictionaryValue();
}

// Creates an empty file in the sandbox. A script line such as "wait /go" holds the scripted job
// until the file of that name exists, so this call is what lets the job go on.
void release(const char* path) {
  const fs::path p = platform::systemPath(path);
  fs::create_directories(p.parent_path());
  std::ofstream{p};
}

// Runs the configuration daemon around each test, but leaves starting the update daemon to the
// test. Preferences, status file and script have to be in place first wherever the test depends on
// what the daemon finds at start-up.
class RefreshDaemonTest : public policydtest::PolicydTest {
 protected:
  RefreshDaemonTest() {
    refreshtest::installRefreshBundle();
    fs::remove(platform::systemPath(refreshtest::kScriptPath));
  }
  void SetUp() override { startDaemon(); }
  void TearDown() override {
    // Takes things down in the reverse order of their use: the update daemon goes first, since it
    // talks to both the log server and the configuration daemon.
    refresh_.reset();
    logServer_.reset();
    stopDaemon();
  }
  void startRefresh() {
    // The new process is made before the assignment destroys the old one. A test that restarts
    // must therefore stop the running daemon first, or the new one meets it and ends with 22.
    refresh_ = std::make_unique<refreshtest::RefreshProcess>();
    ASSERT_TRUE(refresh_->waitServing());
  }
  void startLogServer(std::vector<std::string> arguments = {}) {
    logServer_ = std::make_unique<testkit::StandInProcess>(QUARIX_LOG_SERVER_PATH, std::move(arguments));
    ASSERT_TRUE(logServer_->waitReady());
  }
  // The next status line the log server printed (its text, escapes undone).
  std::string nextLogLine() {
    // Lines that do not start with the prefix are passed over. An empty text comes back when no
    // line arrives within 30 seconds.
    while (auto line = logServer_->nextLine(30s)) {
      const std::string prefix = "log 2 com.quarix.autoupdate ";
      if (line->rfind(prefix, 0) != 0) continue;
      std::string text, escaped = line->substr(prefix.size());
      for (std::size_t i = 0; i < escaped.size(); ++i) {
        // A backslash followed by n becomes a newline, by t a tab, and by another character that
        // character itself, so two backslashes give one. A single backslash at the very end is
        // kept as it is.
        if (escaped[i] == '\\' && i + 1 < escaped.size()) {
          const char c = escaped[++i];
          text += c == 'n' ? '\n' : c == 't' ? '\t' : c;
        } else {
          text += escaped[i];
        }
      }
      return text;
    }
    return "";
  }
  refreshtest::RefreshProcess& refresh() { return *refresh_; }

  std::unique_ptr<refreshtest::RefreshProcess> refresh_;
  std::unique_ptr<testkit::StandInProcess> logServer_;
};

TEST_F(RefreshDaemonTest, AStatusWatchIsAnsweredOnlyWhenTheClientMustSeeAChange) {
  writeInstalledPreferences(kHttpServer);
  startRefresh();
  const auto now = currentStatus();
  ASSERT_TRUE(now);
  // With a server configured and no saved status, the daemon starts out as up to date. The cases
  // below are all built from this status.
  EXPECT_EQ(now->state, fp::kFRStateUpToDate);
  EXPECT_EQ(now->server.type, fp::kFRPrimaryVendor);
  EXPECT_EQ(now->trigger, fp::kFRTriggerStartup);
  struct Case {
    const char* name;
    std::function<void(fp::FRStatusRecord&)> change;
    bool answered;
  };
  // A watcher sends the status it already has and is answered at once only if that differs in
  // something that counts. The time does not count, nor does an update error in the up-to-date
  // state, which has no cause. A different state, URL or trigger does.
  const Case cases[] = {
      {"TheSameStatus", [](fp::FRStatusRecord&) {}, false},
      {"OnlyTheTimeDiffers", [](fp::FRStatusRecord& r) { r.time += 100; }, false},
      {"OnlyTheUnusedInformationDiffers", [](fp::FRStatusRecord& r) { r.information.updateError = 4; }, false},
      {"StateFourteen", [](fp::FRStatusRecord& r) { r.state = fp::kFRStateUnknown; }, true},
      {"AnotherUrl", [](fp::FRStatusRecord& r) { fp::frSetText(r.server.url, "http://other.test/"); }, true},
      {"AnotherTrigger", [](fp::FRStatusRecord& r) { r.trigger = 0; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts afresh from the daemon's status for each case, so exactly one difference is tested at
    // a time, on a connection of its own.
    fp::FRStatusRecord mine = *now;
    c.change(mine);
    platform::UniqueFd fd = connectTo(ordinarySocket());
    ASSERT_TRUE(sendMessage(fd.get(), fp::kFRGetStatus, mine));
    if (c.answered) {
      const auto answer = receiveMessage(fd.get());
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->command, 0);
      EXPECT_EQ(answer->status.state, now->state);
    } else {
      EXPECT_TRUE(silentFor(fd.get(), 300ms));
    }
  }
}

TEST_F(RefreshDaemonTest, RequestsThatAreNoCommandCloseWithoutAnAnswer) {
  writeInstalledPreferences(kHttpServer);
  startRefresh();
  struct Case {
    const char* name;
    std::string socket;
    std::function<void(int)> send;
  };
  const Case cases[] = {
      {"CommandThree", ordinarySocket(), [](int fd) { sendMessage(fd, 3); }},
      {"CommandMinusOne", secureSocket(), [](int fd) { sendMessage(fd, -1); }},
      {"ShortRequest", ordinarySocket(),
       [](int fd) {
         // At full length this request would be answered at once, because its state is unknown. It
         // goes out one byte short, and closing the sending side tells the daemon that the last
         // byte will not come.
         fp::FRSocketMessage m{};
         m.command = fp::kFRGetStatus;
         m.status.state = fp::kFRStateUnknown;
         refreshtest::sendBytes(fd, &m, sizeof(m) - 1);
         ::shutdown(fd, SHUT_WR);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::UniqueFd fd = connectTo(c.socket);
    c.send(fd.get());
    EXPECT_FALSE(receiveMessage(fd.get()));
  }
  // The three bad requests must cost only their own connections; the daemon still answers a proper
  // one.
  EXPECT_TRUE(currentStatus());
}

TEST_F(RefreshDaemonTest, PreferenceChangesOnlyOnTheSecureSocketAndFromRootOrTheDaemonsUser) {
  startRefresh();
  // Modes as made at start-up, whatever the starting process's umask.
  EXPECT_EQ(fs::status(secureSocket()).permissions(), fs::perms(0600));
  EXPECT_EQ(fs::status(ordinarySocket()).permissions(), fs::perms(0777));
  EXPECT_EQ(currentStatus()->state, fp::kFRStateNotConfigured);
  EXPECT_EQ(command(secureSocket(), fp::kFRUpdateNow), fp::kFRRefused);  // no usable server
  // Writing the settings changes nothing in the daemon by itself. It takes them up when an
  // accepted kFRPreferencesChanged arrives, so the state stays not configured through all the
  // refusals below.
  writeInstalledPreferences(kHttpServer);
  EXPECT_EQ(command(ordinarySocket(), fp::kFRPreferencesChanged), fp::kFRRefused);
  EXPECT_EQ(currentStatus()->state, fp::kFRStateNotConfigured);

  // Another user is refused on the secure socket and served on the ordinary
  // one. The secure socket's mode already keeps others out; opened up here, its
  // peer check still does.
  // Only root can become another user; an ordinary user's run checks the rest.
  fs::permissions(root.path(), fs::perms(0755));
  fs::permissions(secureSocket(), fs::perms(0666));
  for (const auto& [path, served] : {std::pair{secureSocket(), false}, std::pair{ordinarySocket(), true}}) {
    if (::geteuid() != 0) break;
    const pid_t child = ::fork();
    if (child == 0) {
      // The group has to change first, since after setuid the process may no longer change it. The
      // child leaves through _exit so that it does not run the clean-up of the test objects it
      // inherited. Codes 3 and 4 mark a failed preparation, 1 a reply and 0 a connection without
      // one.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      platform::UniqueFd fd = connectTo(path);
      if (!fd) ::_exit(4);
      sendMessage(fd.get(), fp::kFRPreferencesChanged);
      ::_exit(receiveMessage(fd.get(), 10s) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Served means only that a reply came. On the ordinary socket that reply is a refusal, as it
    // was for the test's own user, which is why the state checked after the loop has not moved.
    EXPECT_EQ(WEXITSTATUS(status), served ? 1 : 0) << path;
  }
  EXPECT_EQ(currentStatus()->state, fp::kFRStateNotConfigured);

  // The same command with the same settings now goes through, which shows that the socket and the
  // user made the difference.
  EXPECT_EQ(command(secureSocket(), fp::kFRPreferencesChanged), fp::kFRAccepted);
  EXPECT_EQ(currentStatus()->state, fp::kFRStateUpToDate);
}

TEST_F(RefreshDaemonTest, OneUserCannotTakeEveryConnection) {
  // The other user is played by a child that becomes nobody.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  startRefresh();
  fs::permissions(root.path(), fs::perms(0755));
  // The child sends its verdict through report and then waits on go. This keeps its connections
  // open while the parent checks that others can still get in.
  int report[2], go[2];
  ASSERT_EQ(::pipe(report), 0);
  ASSERT_EQ(::pipe(go), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    std::vector<platform::UniqueFd> held;
    // Takes exactly the share allowed to one user; each of these connections has to succeed, or
    // the one after them would prove nothing.
    for (std::size_t i = 0; i < refresh::StatusServer::kMaxConnectionsPerUser; ++i) {
      held.push_back(connectTo(ordinarySocket()));
      if (!held.back()) ::_exit(4);
    }
    platform::UniqueFd oneMore = connectTo(ordinarySocket());
    // Connecting can succeed before the daemon has looked at who is calling, so the verdict rests
    // on the connection being closed afterwards.
    const char verdict = oneMore && closedByPeer(oneMore.get(), 30s) ? 'y' : 'n';
    if (::write(report[1], &verdict, 1) != 1) ::_exit(5);
    char byte;
    (void)!::read(go[0], &byte, 1);  // holds its connections until told
    ::_exit(0);
  }
  char verdict = 0;
  ASSERT_EQ(::read(report[0], &verdict, 1), 1);
  EXPECT_EQ(verdict, 'y') << "the user's connection beyond its share is closed";
  EXPECT_TRUE(currentStatus()) << "others are still served";
  // Only now may the child end. Had it gone before the status request above, its connections would
  // have been free again.
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (const int fd : {report[0], report[1], go[0], go[1]}) ::close(fd);
}

TEST_F(RefreshDaemonTest, RegisteredClientsHearOfChangesMadeThroughTheConfigurationDaemon) {
  startRefresh();
  std::vector<platform::UniqueFd> registered;
  // The daemon keeps 32 registrations. The loop makes one more, and only that last one is closed.
  for (int i = 0; i < 33; ++i) {
    registered.push_back(connectTo(ordinarySocket()));
    ASSERT_TRUE(sendMessage(registered.back().get(), fp::kFRNotifyChanges));
  }
  EXPECT_TRUE(closedByPeer(registered.back().get())) << "the 33rd registration is closed";
  registered.pop_back();
  {
    QAVGlobalSettingsClient update("com.quarix.UpdatePreferences");
    update.setObject(Value(1), "PrimaryServerType", Value("test"));
    update.setObject(Value("http://changed.test/"), "PrimaryServerURL", Value("test"));
    // Reading the value back also waits for the two changes before it, so the daemon cannot be
    // told of new preferences before they have arrived.
    EXPECT_EQ(update.stringForKey("PrimaryServerURL"), Value("http://changed.test/"));
  }
  EXPECT_EQ(command(secureSocket(), fp::kFRPreferencesChanged), fp::kFRAccepted);
  // Each of the 32 clients hears of the change on the connection it left open, without sending
  // anything more.
  for (auto& fd : registered) {
    const auto note = receiveMessage(fd.get());
    ASSERT_TRUE(note);
    EXPECT_EQ(note->command, 0);
    EXPECT_EQ(note->status.state, 0);
  }
  EXPECT_EQ(currentStatus()->state, fp::kFRStateUpToDate);
}

TEST_F(RefreshDaemonTest, ThirtyTwoWatchersSeeTheChangeAndTheThirtyThirdIsClosed) {
  writeInstalledPreferences(kHttpServer);
  // The two waits hold the job in place: the watchers can gather while it is checking, and the
  // second download report, which differs only in current going from 1 to 2, comes when the test
  // asks for it.
  refreshtest::writeScript("state 4\nwait /release-1\nstate 2 total=100 current=1 files=3 file=1 path=a/b\n"
                           "wait /release-2\nstate 2 total=100 current=2 files=3 file=1 path=a/b\nstate 0\n");
  startRefresh();
  ASSERT_EQ(command(secureSocket(), fp::kFRUpdateNow), fp::kFRAccepted);
  ASSERT_TRUE(waitForState(fp::kFRStateChecking));
  // Every watcher sends this as the status it knows, so all of them wait instead of being answered
  // at once.
  const fp::FRStatusRecord checking = *currentStatus();
  std::vector<platform::UniqueFd> watchers;
  for (int i = 0; i < 33; ++i) {
    watchers.push_back(connectTo(ordinarySocket()));
    ASSERT_TRUE(sendMessage(watchers.back().get(), fp::kFRGetStatus, checking));
  }
  EXPECT_TRUE(closedByPeer(watchers.back().get())) << "the 33rd watcher is closed without an answer";
  watchers.pop_back();
  release("/release-1");
  fp::FRStatusRecord seen{};
  for (auto& fd : watchers) {
    const auto answer = receiveMessage(fd.get());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status.state, fp::kFRStateDownloading);
    // Still 1 for every watcher, however late it reads, because the job cannot report 2 before the
    // second release.
    EXPECT_EQ(answer->status.information.download.current, 1u);
    seen = answer->status;
  }
  // A change of the transferred bytes alone reaches a watcher that asks again.
  ASSERT_TRUE(sendMessage(watchers.front().get(), fp::kFRGetStatus, seen));
  release("/release-2");
  const auto next = receiveMessage(watchers.front().get());
  ASSERT_TRUE(next);
  // State 0 follows the second report directly in the script, so the answer may already carry the
  // end of the run.
  EXPECT_TRUE(next->status.state == fp::kFRStateDownloading || next->status.state == fp::kFRStateUpToDate);
  EXPECT_TRUE(waitForState(fp::kFRStateUpToDate));
}

TEST_F(RefreshDaemonTest, CancelOnEachSocket) {
  struct Case {
    const char* name;
    std::string startOn;
    std::string cancelOn;
    std::int32_t reply;
  };
  // Whether a cancel is accepted depends on where the update was started: the ordinary socket may
  // end an update started on the ordinary socket, but not one started on the secure one.
  const Case cases[] = {
      {"SecureCancelsASecureStart", secureSocket(), secureSocket(), fp::kFRAccepted},
      {"OrdinaryCancelsAnOrdinaryStart", ordinarySocket(), ordinarySocket(), fp::kFRAccepted},
      {"OrdinaryCannotCancelASecureStart", secureSocket(), ordinarySocket(), fp::kFRRefused},
  };
  writeInstalledPreferences(kHttpServer);
  {
    const fs::path language = platform::systemPath(refresh::kLoggingLanguageFile);
    fs::create_directories(language.parent_path());
    std::ofstream(language) << "LANGUAGE=de\n";  // no German table: English lines
  }
  startLogServer();
  startRefresh();
  // Takes the header off the log, so that each pass through the loop finds the line of its own run
  // next.
  EXPECT_NE(nextLogLine().find("Quarix AutoUpdate\nVersion "), std::string::npos) << "the header";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The type of 3 is what makes the log line speak of the secondary server.
    refreshtest::writeScript("state 2 type=3 url=http://mirror.test/qau total=10 current=1\nwait /go\n"
                             "state 2 type=3 url=http://mirror.test/qau total=10 current=5\nstate 0\n");
    // The file left by the case before would let this script run straight past its wait.
    fs::remove(platform::systemPath("/go"));
    ASSERT_EQ(command(c.startOn, fp::kFRUpdateNow), fp::kFRAccepted);
    ASSERT_TRUE(waitForState(fp::kFRStateDownloading));
    EXPECT_EQ(command(secureSocket(), fp::kFRUpdateNow), fp::kFRAccepted) << "accepted, starts nothing";
    EXPECT_EQ(command(c.cancelOn, fp::kFRCancelUpdate), c.reply);
    if (c.reply == fp::kFRAccepted) {
      // The job is still held at its wait, so the cancel is noted but not yet carried out. The
      // next report after the release brings back the stop answer, and the job ends as aborted.
      EXPECT_EQ(currentStatus()->state, fp::kFRStateCancelling);
      release("/go");
      ASSERT_TRUE(waitForState(fp::kFRStateCancelled));
      // An update started on the secure socket runs as mode 2, one from the ordinary socket as
      // mode 0. A single job line also shows that the second kFRUpdateNow started no job.
      const std::vector<std::string> expected{
          "job mode=" + std::string(c.startOn == secureSocket() ? "2" : "0") + " resume=0", "aborted"};
      // The worker notes the answer once it has it back, after the daemon applied it.
      EXPECT_TRUE(testkit::eventually([&] { return refreshtest::journal() == expected; }));
      EXPECT_EQ(statusFile()->find("LastState")->intValue(), fp::kFRStateCancelled);
      const std::string line = nextLogLine();
      EXPECT_EQ(line.rfind("Info:\tChecked secondary server http://mirror.test/qau at ", 0), 0u) << line;
      EXPECT_NE(line.find("\n\tUpdate was cancelled\n\n"), std::string::npos) << line;
    } else {
      release("/go");
      ASSERT_TRUE(waitForState(fp::kFRStateUpToDate));
      // Just the job line and no "aborted": the refused cancel did not reach the worker.
      EXPECT_EQ(refreshtest::journal().size(), 1u);
      EXPECT_NE(nextLogLine().find("Quarix Anti-Virus is up to date"), std::string::npos);
    }
  }
}

TEST_F(RefreshDaemonTest, SilentAndStalledClientsCostOnlyThemselves) {
  writeInstalledPreferences(kHttpServer);
  refreshtest::writeScript("state 4\nwait /go\nstate 0\n");
  startRefresh();
  platform::UniqueFd silent = connectTo(ordinarySocket());
  platform::UniqueFd half = connectTo(secureSocket());
  fp::FRSocketMessage m{};
  // Sends 100 bytes of the 2084 that make a request, so the daemon is left waiting for the rest.
  ASSERT_TRUE(refreshtest::sendBytes(half.get(), &m, 100));

  // Asks and asks and never reads its answers.
  platform::UniqueFd greedy = connectTo(ordinarySocket());
  // Once the buffers are full a send would block; with this limit it fails after five seconds and
  // ends the loop below instead of hanging the test.
  timeval limit{5, 0};
  ::setsockopt(greedy.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  fp::FRStatusRecord unknown{};
  // An unknown state is always answered at once, so every request adds an answer that nobody
  // reads.
  unknown.state = fp::kFRStateUnknown;
  int sent = 0;
  while (sent < 100000 && sendMessage(greedy.get(), fp::kFRGetStatus, unknown)) ++sent;
  EXPECT_LT(sent, 100000) << "the daemon never gave the stalled client up";

  // Meanwhile everybody else is served, and a waiting watcher gets its change.
  const auto before = currentStatus();
  ASSERT_TRUE(before);
  platform::UniqueFd watcher = connectTo(ordinarySocket());
  ASSERT_TRUE(sendMessage(watcher.get(), fp::kFRGetStatus, *before));
  ASSERT_EQ(command(secureSocket(), fp::kFRUpdateNow), fp::kFRAccepted);
  const auto change = receiveMessage(watcher.get());
  ASSERT_TRUE(change);
  // The script waits for /go right after state 4, so checking is the change the watcher is bound
  // to see.
  EXPECT_EQ(change->status.state, fp::kFRStateChecking);
  release("/go");
  EXPECT_TRUE(waitForState(fp::kFRStateUpToDate));

  // The 60 seconds are how long the test is ready to wait, not the daemon's own limit.
  EXPECT_TRUE(closedByPeer(silent.get(), 60s)) << "a silent client is closed after a while";
  EXPECT_TRUE(closedByPeer(half.get(), 60s)) << "so is one that sent part of a request";
}

TEST_F(RefreshDaemonTest, TextFieldsWithoutTerminatorAreReadWithinTheirFields) {
  writeInstalledPreferences(kHttpServer);
  startRefresh();
  // The path belongs to the downloading state. The first round sends the same bytes in a state
  // that has no use for them.
  for (const std::int32_t state : {fp::kFRStateUpToDate, fp::kFRStateDownloading}) {
    fp::FRStatusRecord r{};
    r.state = state;
    // Fills the field to its last byte and leaves no zero in it, so a reader that looked for the
    // end of the text would run on into what follows.
    std::memset(r.server.url, 'x', sizeof(r.server.url));
    std::memset(r.information.download.path, 'y', sizeof(r.information.download.path));
    platform::UniqueFd fd = connectTo(ordinarySocket());
    ASSERT_TRUE(sendMessage(fd.get(), fp::kFRGetStatus, r));
    const auto answer = receiveMessage(fd.get());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status.state, fp::kFRStateUpToDate);
  }
}

TEST_F(RefreshDaemonTest, ALogServerThatNeverAcceptsStallsNothing) {
  writeInstalledPreferences(kHttpServer);
  startLogServer({"--never-accept"});
  startRefresh();
  for (int i = 0; i < 5; ++i) {
    // Each run ends in its own status, so the next starts only after it.
    const std::string url = "http://run-" + std::to_string(i) + ".test/";
    // All five runs end in the same state, so the URL is what tells the end of this run from that
    // of the one before.
    refreshtest::writeScript("state 4\nstate 6 cause=3 url=" + url + "\n");
    ASSERT_EQ(command(secureSocket(), fp::kFRUpdateNow), fp::kFRAccepted);
    ASSERT_TRUE(testkit::eventually([&] {
      const auto s = currentStatus();
      return s && s->state == fp::kFRStateDownloadError && fp::frText(s->server.url) == url;
    }));
  }
  EXPECT_TRUE(currentStatus());
}

TEST_F(RefreshDaemonTest, ASecondDaemonEndsWith22AndTheFirstKeepsServing) {
  writeInstalledPreferences(kHttpServer);
  startRefresh();
  // Starting the process is part of making the object, so from here on two daemons are meant for
  // the same sandbox.
  refreshtest::RefreshProcess second;
  const auto status = second.waitForExit();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 22);
  // The exit code alone would not show whether the second daemon had disturbed the sockets on its
  // way out, so the first is asked again.
  EXPECT_TRUE(currentStatus());
  EXPECT_EQ(command(secureSocket(), fp::kFRPreferencesChanged), fp::kFRAccepted);
}

TEST_F(RefreshDaemonTest, TheLastStatusIsRestoredAfterARestart) {
  writeInstalledPreferences(kHttpServer);
  refreshtest::writeScript("state 6 cause=3 type=0 url=http://mirror.test/qau\n");
  startRefresh();
  ASSERT_EQ(command(secureSocket(), fp::kFRUpdateNow), fp::kFRAccepted);
  ASSERT_TRUE(waitForState(fp::kFRStateDownloadError));
  const fp::FRStatusRecord before = *currentStatus();
  // The first daemon has to be gone before the next start, and its clean end is part of what is
  // checked.
  const auto stopped = refresh().stop();
  ASSERT_TRUE(stopped && stopped->success());
  startRefresh();
  const fp::FRStatusRecord after = *currentStatus();
  EXPECT_EQ(after.state, fp::kFRStateDownloadError);
  EXPECT_EQ(fp::frCause(after), 3);
  EXPECT_EQ(fp::frText(after.server.url), "http://mirror.test/qau");
  EXPECT_EQ(after.server.type, 0);
  // The time is still that of the failed update, while the trigger is not restored and names the
  // start-up instead.
  EXPECT_EQ(after.time, before.time);
  EXPECT_EQ(after.trigger, fp::kFRTriggerStartup);
}

TEST_F(RefreshDaemonTest, AStatusFileIsTakenUpToItsFirstUnusableKey) {
  writeInstalledPreferences(kHttpServer);
  struct Case {
    const char* name;
    Dictionary file;
    std::int32_t state, type, cause;
    const char* url;
    std::uint32_t time;
  };
  // Each key has a number of its own, so the cause that comes back tells which key the daemon
  // read: 5 for state 9 and 4 for state 8.
  const Dictionary causes{{"LastDownloadError", Value(1)}, {"LastCopyError", Value(2)}, {"LastUpdateError", Value(4)},
                          {"LastCheckError", Value(5)},    {"LastMountError", Value(6)}};
  const auto with = [&](Dictionary d) {
    d.merge(causes);
    return d;
  };
  // In the first case the URL is a number, so reading stops there: state 9, type 3 and cause 5 are
  // taken and the URL stays empty. Its time of 0 means that the time is not checked.
  const Case cases[] = {
      {"UrlNotAText",
       with({{"LastState", Value(9)}, {"LastServerType", Value(3)}, {"LastServerURL", Value(7)},
             {"LastTimeStamp", Value(1000)}, {"LastTrigger", Value(1)}}),
       9, 3, 5, "", 0},
      {"UpdateErrorTakesItsOwnCause",
       with({{"LastState", Value(8)}, {"LastServerType", Value(1)}, {"LastServerURL", Value("smb://s/x")},
             {"LastTimeStamp", Value(1000)}, {"LastTrigger", Value(1)}}),
       8, 1, 4, "smb://s/x", 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = platform::systemPath(refresh::kStatusFile);
    fs::create_directories(path.parent_path());
    // Has to be written while no daemon runs, since the file is read at start-up; each case
    // therefore ends by stopping its daemon.
    ASSERT_TRUE(platform::plist::write(path, Value(c.file), platform::plist::Format::Xml));
    startRefresh();
    const fp::FRStatusRecord s = *currentStatus();
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.server.type, c.type);
    EXPECT_EQ(fp::frCause(s), c.cause);
    EXPECT_EQ(fp::frText(s.server.url), c.url);
    if (c.time) {
      EXPECT_EQ(s.time, c.time);
    }
    ASSERT_TRUE(refresh().stop());
  }
}

TEST_F(RefreshDaemonTest, SigtermWhileInstallingRecordsTheRestartAndTheNextStartWatchesIt) {
  writeInstalledPreferences(kHttpServer);
  // Nothing ever creates /never, so the job is certain to be still installing when the daemon is
  // told to stop.
  refreshtest::writeScript("state 5\nwait /never\nstate 1\n");
  startRefresh();
  ASSERT_EQ(command(ordinarySocket(), fp::kFRUpdateNow), fp::kFRAccepted);
  ASSERT_TRUE(waitForState(fp::kFRStateInstalling));
  platform::UniqueFd watcher = connectTo(ordinarySocket());
  ASSERT_TRUE(sendMessage(watcher.get(), fp::kFRGetStatus, *currentStatus()));
  // Makes sure the watcher is waiting and has no answer yet, so the message read later can only
  // come from the stop.
  ASSERT_TRUE(silentFor(watcher.get(), 100ms));

  const auto stopped = refresh().stop();
  ASSERT_TRUE(stopped);
  EXPECT_TRUE(stopped->success());
  // The daemon has already ended here; its last message is still waiting in the watcher's socket.
  const auto last = receiveMessage(watcher.get());
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status.state, fp::kFRStateRestarting);
  EXPECT_EQ(statusFile()->find("LastState")->intValue(), fp::kFRStateRestarting);

  refreshtest::writeScript("state 1\n");
  // No command follows this start. The daemon finds the restarting state in its status file and
  // starts the job by itself.
  startRefresh();
  ASSERT_TRUE(waitForState(fp::kFRStateUpdated));
  // The resumed job has mode 2, although the first was started on the ordinary socket, and
  // resume=1 sets it apart from a requested update.
  EXPECT_EQ(refreshtest::journal(), std::vector<std::string>{"job mode=2 resume=1"});
}

}  // namespace
