// Interception channels against the kernel extension's stand-in (a real
// process), with a test delegate and a scripted session whose files choose
// its answers. Every test ends with the stand-in reporting no violation: no
// request answered twice, none left unanswered, no stray answer.
#include "scanserver/intercept/QMEFileIntercept.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/plist/Plist.h"
#include "platform/settings/InstallSettings.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/oasfixture/ScriptedSession.h"
#include "testing/oasfixture/SimulatedKext.h"
#include "testing/oasfixture/TestExclusions.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;
using oasfixture::ScriptedSession;
using platform::Value;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace {

constexpr const char* kScannedFuse = "fuse.quarixvfs-with-a-long-name";

class InterceptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kext.registerProcess());
    // The FUSE file system whose network files are scanned, read when a channel is made.
    root.makeDir("/Library/Quarix Anti-Virus/Settings");
    ASSERT_TRUE(platform::plist::write(
        platform::installSettingsPath("onaccess"),
        Value(platform::Dictionary{{"ScannedNetworkFuseFileSystem", Value(kScannedFuse)}}),
        platform::plist::Format::Xml, 0644));
    intercept = makeIntercept(0);
    session = creator.last();
    ASSERT_TRUE(loop.runFor(60s, [&] { return intercept->scanServiceAvailable(); }));
    ASSERT_TRUE(intercept->start());
    ASSERT_TRUE(testkit::eventually([&] { return status->onAccessStatus(); }));
  }

  void TearDown() override {
    intercept.reset();
    other.reset();
    // Announcements still queued hold the status service; they leave first,
    // so it never ends on its own queue.
    status->announcementQueue().sync([] {});
    EXPECT_THAT(kext.finish(), IsEmpty());
  }

  std::shared_ptr<QMEFileIntercept> makeIntercept(int number) {
    auto channel = kext.openChannel(number);
    EXPECT_TRUE(channel) << std::strerror(errno);
    return QMEFileIntercept::initWithFileDescriptor(std::move(channel), delegate, creator, status, loop);
  }

  std::string file(const std::string& name, const std::string& content) {
    const auto path = (files / name).string();
    std::ofstream(path) << content;
    return path;
  }
  std::uint64_t request(const std::string& path, const std::string& fields = "") {
    const auto id = kext.request(path, fields);
    EXPECT_NE(id, 0u);
    return id;
  }
  std::uint64_t raw(const std::string& bytes) {
    const auto id = kext.raw(bytes);
    EXPECT_NE(id, 0u);
    return id;
  }
  std::string answerTo(std::uint64_t id) { return kext.answerTo(id); }

  // Most lines are written after the answer: waits until a line with `tag`
  // contains `part`.
  bool logged(const std::string& tag, const std::string& part) {
    return testkit::eventually([&] {
      for (const auto& line : log.messages(tag))
        if (line.find(part) != std::string::npos) return true;
      return false;
    });
  }

  std::string comm() const { return oasfixture::SimulatedKext::kComm; }
  std::string simPid() { return kext.pid(); }

  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog log{root};
  std::filesystem::path files = root.makeDir("/files");
  std::filesystem::path dev = root.makeDir("/dev");
  oasfixture::SimulatedKext kext;
  platform::RunLoop loop;
  std::shared_ptr<QMEOnAccessStatus> status = QMEOnAccessStatus::create(nullptr);
  std::shared_ptr<oasfixture::TestExclusions> delegate = std::make_shared<oasfixture::TestExclusions>();
  oasfixture::ScriptedSessionCreator creator{loop};
  std::shared_ptr<QMEFileIntercept> intercept;
  std::shared_ptr<QMEFileIntercept> other;
  std::shared_ptr<ScriptedSession> session;
};

std::string recordBytes(const platform::kext::scaninfo_s& record) {
  return std::string(reinterpret_cast<const char*>(&record), sizeof record);
}

TEST_F(InterceptTest, RequestsThatCannotBeUnderstoodAreAllowedWithoutAskingTheDelegate) {
  platform::kext::scaninfo_s record{};
  platform::kext::setPath(record, "/files/x");
  EXPECT_EQ(answerTo(raw(recordBytes(record))), "allowed");  // a record without content
  EXPECT_EQ(answerTo(raw(std::string(100, 'r'))), "allowed");
  const auto path = file("plain", "some content");
  EXPECT_EQ(answerTo(request(path, "pathlen=0")), "allowed");
  EXPECT_EQ(answerTo(request(path, "pathlen=1025")), "allowed");
  EXPECT_THAT(delegate->checked(), IsEmpty());
  EXPECT_THAT(session->scans(), IsEmpty());
  EXPECT_THAT(log.messages("oas"),
              testing::IsSupersetOf({"Did not receive information about intercepted file from kext",
                                     "Silly value for path_len: 0, allowing file.",
                                     "Silly value for path_len: 1025, allowing file."}));
}

TEST_F(InterceptTest, NetworkFilesAreScannedOnlyOnTheScannedFuseFileSystemOrWhenNetworkIsOn) {
  const auto path = file("remote", "remote content");
  EXPECT_EQ(answerTo(request(path, "network=1 mount=fuse.sshfs")), "allowed");
  EXPECT_THAT(session->scans(), IsEmpty());
  EXPECT_TRUE(testkit::eventually([&] {
    const auto lines = log.messages("oas");
    return std::count(lines.begin(), lines.end(), "Not scanning network path on 'fuse.sshfs': " + path) == 1;
  }));
  // The mount name is compared over its first 18 bytes.
  EXPECT_EQ(answerTo(request(path, "network=1 mount=fuse.quarixvfs-witness")), "allowed");
  EXPECT_EQ(session->scans().size(), 1u);
  intercept->setNetwork(true);
  EXPECT_EQ(answerTo(request(path, "network=1 mount=fuse.sshfs")), "allowed");
  EXPECT_EQ(session->scans().size(), 2u);
  EXPECT_EQ(session->scans()[1].content, "remote content");
}

TEST_F(InterceptTest, ACleanFileIsAllowedThenRememberedAndTheDelegateMayAllowWithoutScan) {
  const auto path = file("clean.txt", "clean content");
  EXPECT_EQ(answerTo(request(path, "ctime=1700000000.5")), "allowed");
  ASSERT_TRUE(testkit::eventually([&] { return delegate->cleanHashes().size() == 1; }));
  const auto checked = delegate->checked();
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0].path, path);
  EXPECT_EQ(checked[0].content, "clean content");  // the first bytes came with the request
  EXPECT_EQ(std::memcmp(delegate->cleanHashes()[0].digest, checked[0].hash.digest, 32), 0);
  // The session read the held file itself.
  ASSERT_EQ(session->scans().size(), 1u);
  EXPECT_EQ(session->scans()[0].path, path);
  EXPECT_EQ(session->scans()[0].length, 13u);
  EXPECT_EQ(session->scans()[0].content, "clean content");
  ASSERT_TRUE(logged("oas perf", "file 'clean.txt'"));
  EXPECT_THAT(log.messages("oas perf"),
              ElementsAre(MatchesRegex("file 'clean.txt' for '" + comm() + "' " + simPid() +
                                       " allowed in [0-9]+\\.[0-9]{4}s \\(2\\)")));

  delegate->allowWithoutScan(path);
  EXPECT_EQ(answerTo(request(path)), "allowed");
  EXPECT_EQ(session->scans().size(), 1u);
  EXPECT_EQ(delegate->cleanHashes().size(), 1u);
}

// The delegate's `clean` waits until the stand-in has seen the answer, which
// it only can when the deny left before the hand-over.
TEST_F(InterceptTest, AThreatIsDeniedBeforeItIsHandedOver) {
  std::promise<void> seen;
  auto seenFuture = seen.get_future().share();
  delegate->onClean([seenFuture] { seenFuture.wait_for(60s); });
  const auto path = file("eicar.com", "THREAT here");
  const auto answer = answerTo(request(path));
  seen.set_value();
  EXPECT_EQ(answer, "denied");
  ASSERT_TRUE(testkit::eventually([&] { return delegate->cleaned().size() == 1; }));
  EXPECT_EQ(delegate->cleaned()[0], path);
  EXPECT_THAT(delegate->cleanHashes(), IsEmpty());
  EXPECT_THAT(log.messages("oas"),
              Contains(HasSubstr("non-clean scan result for '" + comm() + "' (" + simPid() + "): ")));
  EXPECT_THAT(log.messages("oas perf"), ElementsAre(MatchesRegex("file 'eicar.com' blocked in [0-9.]+s for " +
                                                                 comm() + " \\(" + simPid() + "\\)")));
}

TEST_F(InterceptTest, AnAuthorisedPuaIsAllowedAndNotHandedOver) {
  const auto path = file("adware", "PUA inside");
  EXPECT_EQ(answerTo(request(path)), "denied");
  ASSERT_TRUE(testkit::eventually([&] { return delegate->cleaned().size() == 1; }));
  delegate->authorisePua("PUA.Adware.QuarixTest");
  EXPECT_EQ(answerTo(request(path)), "allowed");
  ASSERT_TRUE(testkit::eventually([&] { return delegate->puaQuestions() == 2; }));
  EXPECT_EQ(delegate->cleaned().size(), 1u);
  EXPECT_THAT(log.messages("oas"), Contains("PUA 'PUA.Adware.QuarixTest' is allowed"));
}

TEST_F(InterceptTest, AScanErrorIsAllowed) {
  const auto path = file("broken.zip", "ERROR in the archive");
  EXPECT_EQ(answerTo(request(path)), "allowed");
  ASSERT_TRUE(testkit::eventually([&] { return !log.messages("oas perf").empty(); }));
  EXPECT_THAT(log.messages("oas perf"),
              ElementsAre(MatchesRegex("file 'broken.zip' allowed after error in [0-9.]+s for '" + comm() +
                                       "' \\(" + simPid() + "\\)")));
  EXPECT_THAT(delegate->cleaned(), IsEmpty());
  EXPECT_THAT(delegate->cleanHashes(), IsEmpty());
}

// The session goes while a file is scanned: the thread answers that request
// once itself, aborts the scan (awaited no more), parks with protection
// reported off, and takes up work again when the session is back; the lost
// scan's late (aborted) reply is not taken for the next file's.
TEST_F(InterceptTest, ASessionLostMidScanIsAnsweredOnceAndItsLateReplyIsNotTakenForTheNext) {
  const auto first = request(file("first", "HOLD first"));
  ASSERT_TRUE(testkit::eventually([&] { return session->heldCount() == 1; }));
  EXPECT_EQ(intercept->description(), "s(" + (files / "first").string() + ")");
  intercept->serviceDown(session);
  EXPECT_EQ(answerTo(first), "allowed");
  EXPECT_EQ(session->aborts(), 1u);
  EXPECT_TRUE(testkit::eventually([&] { return !status->onAccessStatus(); }));
  EXPECT_TRUE(logged("oas", "Scan aborted, and therefore already released"));

  const auto second = request(file("second", "HOLD second"));
  intercept->serviceUp(session);
  EXPECT_TRUE(testkit::eventually([&] { return status->onAccessStatus(); }));
  ASSERT_TRUE(testkit::eventually([&] { return session->heldCount() == 1; }));
  ASSERT_TRUE(session->release(platform::Dictionary{}));
  EXPECT_EQ(answerTo(second), "allowed");
  // Its own clean answer, not the first's error: remembered as clean.
  EXPECT_TRUE(testkit::eventually([&] { return delegate->cleanHashes().size() == 1; }));
  EXPECT_THAT(delegate->cleaned(), IsEmpty());
}

// A channel whose session is not up yet reads its requests, but counts as
// off until the session is up (told at once, while it waits for a request).
TEST_F(InterceptTest, AThreadWithoutSessionCountsAsOffUntilItsSessionIsUp) {
  other = makeIntercept(1);
  ASSERT_TRUE(other->start());
  intercept->stop();  // only the new channel is left
  ASSERT_TRUE(testkit::eventually([&] { return !status->onAccessStatus(); }));
  EXPECT_TRUE(testkit::eventually([&] { return other->description() == "w"; }));
  ASSERT_TRUE(loop.runFor(60s, [&] { return other->scanServiceAvailable(); }));
  EXPECT_TRUE(testkit::eventually([&] { return status->onAccessStatus(); }));
  EXPECT_EQ(other->description(), "w");
}

// Before its session is up a channel still decides: what its delegate lets
// pass is answered at once, so it never waits for the session (nor for
// whatever holds the session back). A file to scan waits for the session;
// it passes when the delegate lets it meanwhile, is allowed when the
// channel stops, and is scanned once the session is up.
TEST_F(InterceptTest, BeforeItsSessionIsUpOnlyAFileToScanWaitsForIt) {
  intercept->stop();
  other = makeIntercept(1);
  const auto otherSession = creator.last();
  ASSERT_TRUE(other->start());

  const auto trusted = file("trusted", "HOLD if it were scanned");
  delegate->allowWithoutScan(trusted);
  EXPECT_EQ(answerTo(request(trusted, "ch=1")), "allowed");

  const auto late = file("late", "HOLD if it were scanned");
  const auto lateId = request(late, "ch=1");
  ASSERT_TRUE(testkit::eventually([&] { return delegate->rechecks() >= 1; }));
  delegate->allowWithoutScan(late);
  EXPECT_EQ(answerTo(lateId), "allowed");
  EXPECT_TRUE(logged("oas", "file 'late' waits for the scan session"));

  const auto parked = request(file("parked", "HOLD if it were scanned"), "ch=1");
  ASSERT_TRUE(testkit::eventually([&] { return delegate->checked().size() == 3; }));
  other->stop();
  EXPECT_EQ(answerTo(parked), "allowed");
  EXPECT_TRUE(logged("oas perf", "file 'parked' for '" + comm() + "' " + simPid() + " allowed after shutdown"));

  ASSERT_TRUE(other->start());
  const auto letter = request(file("letter", "clean"), "ch=1");
  ASSERT_TRUE(testkit::eventually([&] { return delegate->checked().size() == 4; }));
  EXPECT_FALSE(status->onAccessStatus());
  ASSERT_TRUE(loop.runFor(60s, [&] { return other->scanServiceAvailable(); }));
  EXPECT_EQ(answerTo(letter), "allowed");
  ASSERT_EQ(otherSession->scans().size(), 1u);
  EXPECT_EQ(otherSession->scans()[0].path, (files / "letter").string());
  EXPECT_TRUE(testkit::eventually([&] { return status->onAccessStatus(); }));
}

TEST_F(InterceptTest, StopWakesAThreadInItsReadAndAStartedChannelStartsNoSecondThread) {
  EXPECT_FALSE(intercept->start());
  ASSERT_TRUE(testkit::eventually([&] { return intercept->state() == 1; }));
  log.forget();
  intercept->stop();
  EXPECT_FALSE(intercept->isRunning());
  EXPECT_EQ(intercept->description(), "-");
  EXPECT_TRUE(testkit::eventually([&] { return !status->onAccessStatus(); }));
  // In order within each thread (lines of different threads may interleave).
  std::string text;
  for (const auto& line : log.all()) text += line + "\n";
  for (const auto& lines :
       {std::vector<std::string>{"stopping fileIntercept for fd=", "tickling kext",
                                 "waiting for thread to terminate", "fileInterceptor thread has terminated"},
        std::vector<std::string>{"interception thread acting on shutdown signal",
                                 "interception thread ended"}}) {
    std::size_t at = 0;
    for (const auto& line : lines) {
      at = text.find(line, at);
      EXPECT_NE(at, std::string::npos) << line << " in order in\n" << text;
    }
  }
  // Started again, it works as before.
  ASSERT_TRUE(intercept->start());
  EXPECT_EQ(answerTo(request(file("again", "clean"))), "allowed");
}

TEST_F(InterceptTest, StoppingDuringAScanAbortsItAndAnswersTheFile) {
  const auto id = request(file("long", "HOLD a long scan"));
  ASSERT_TRUE(testkit::eventually([&] { return session->heldCount() == 1; }));
  intercept->stop();
  EXPECT_EQ(answerTo(id), "allowed");
  EXPECT_EQ(session->aborts(), 1u);
  EXPECT_FALSE(intercept->isRunning());
}

TEST_F(InterceptTest, ChangingASettingTwiceWithin100msSendsOneConfigurationWithTheLastValue) {
  const auto before = session->configurations().size();
  ASSERT_GE(before, 1u);  // the session's first, when it came up
  EXPECT_EQ(session->configurations()[0], (platform::Dictionary{{"onaccess", Value(true)},
                                                                {"archive", Value(false)},
                                                                {"pua", Value(false)},
                                                                {"liveprotection", Value(false)},
                                                                {"timeout", Value(600.0)}}));
  intercept->setArchive(true);
  intercept->setArchive(false);
  // Runs after both scheduled configurations.
  bool passed = false;
  loop.postAfter(300ms, [&] { passed = true; });
  ASSERT_TRUE(loop.runFor(60s, [&] { return passed; }));
  const auto configurations = session->configurations();
  ASSERT_EQ(configurations.size(), before + 1);
  EXPECT_EQ(configurations.back().find("archive")->boolValue(), false);

  intercept->setPua(true);
  intercept->setNetwork(true);
  ASSERT_TRUE(loop.runFor(60s, [&] { return session->configurations().size() == before + 2; }));
  const auto last = session->configurations().back();
  EXPECT_TRUE(last.find("pua")->boolValue());
  EXPECT_EQ(last.find("network"), nullptr);  // the channel's own setting
  EXPECT_TRUE(intercept->network());
}

TEST_F(InterceptTest, AChannelNoLongerValidEndsItsThreadOnce) {
  kext.process().send("close 0");
  ASSERT_TRUE(testkit::eventually([&] { return !intercept->isRunning(); }));
  EXPECT_TRUE(testkit::eventually([&] { return !status->onAccessStatus(); }));
  const auto lines = log.messages("oas");
  const std::string gone =
      "Intercept file handle (" + std::to_string(intercept->fd()) + ") is no longer valid";
  EXPECT_EQ(std::count(lines.begin(), lines.end(), gone), 1);
  EXPECT_THAT(lines, Contains("interception thread ended"));
  EXPECT_FALSE(intercept->start());
}

// The delegate (the conductor) may fail on the channel thread: the thread
// goes on, a request not yet answered is allowed, and one already answered is
// not answered again (the stand-in would report a stray answer).
TEST_F(InterceptTest, ADelegateThatThrowsCostsOnlyItsOwnRequest) {
  const auto refused = file("refused", "clean content");
  delegate->onCheck([refused](const std::string& path) {
    if (path == refused) throw std::runtime_error("check failed");
  });
  delegate->onClean([] { throw std::runtime_error("clean failed"); });
  EXPECT_EQ(answerTo(request(refused)), "allowed");
  EXPECT_TRUE(logged("oas", "handling an intercepted file failed: check failed"));
  EXPECT_EQ(answerTo(request(file("eicar.com", "THREAT here"))), "denied");
  EXPECT_TRUE(logged("oas", "handling an intercepted file failed: clean failed"));
  EXPECT_EQ(answerTo(request(file("after", "clean content"))), "allowed");
  EXPECT_TRUE(intercept->isRunning());
  EXPECT_THAT(session->scans(), ::testing::SizeIs(2)) << "the refused file was never scanned";
}

// Fields the kernel extension filled to their last byte are read within them.
TEST_F(InterceptTest, UnterminatedTextsOfARecordAreReadWithinTheirFields) {
  platform::kext::scaninfo_s record;
  std::memset(&record, 0, sizeof record);
  std::memset(record.path, 'p', sizeof record.path);
  record.path_len = 1024;
  std::memset(record.mountname, 'm', sizeof record.mountname);
  std::memset(record.comm, 'c', sizeof record.comm);
  std::memset(record.padding, 'z', sizeof record.padding);
  record.kauth_action = 2;
  record.isNetwork = 1;
  EXPECT_EQ(answerTo(raw(recordBytes(record) + "content")), "allowed");
  record.isNetwork = 0;
  EXPECT_EQ(answerTo(raw(recordBytes(record) + "content")), "allowed");  // no file to scan it with
  const std::string path(1024, 'p');
  ASSERT_TRUE(logged("oas", "nothing to scan it with"));
  EXPECT_THAT(log.messages("oas"),
              Contains("Not scanning network path on '" + std::string(32, 'm') + "': " + path));
  EXPECT_THAT(log.messages("oas"), Contains("file '" + path + "' for '" + std::string(17, 'c') +
                                            "' 0 allowed: nothing to scan it with"));
  ASSERT_EQ(delegate->checked().size(), 1u);
  EXPECT_EQ(delegate->checked()[0].path, path);
}

TEST_F(InterceptTest, WhitelistingReachesTheKernelExtensionAndFailuresAreLogged) {
  intercept->whitelist(kext.process().pid());
  EXPECT_TRUE(kext.process().waitForLine("whitelisted " + simPid()));
  intercept->unwhitelist(kext.process().pid());
  EXPECT_TRUE(kext.process().waitForLine("unwhitelisted " + simPid()));
  intercept->whitelist(0x3ffffff0);
  EXPECT_THAT(
      log.messages("fileIntercept"),
      ElementsAre("Failed to whitelist process " + std::to_string(0x3ffffff0) + " (3): No such process"));
}

}  // namespace
