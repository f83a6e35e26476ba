// Interception channels with real scan sessions on our engine and the
// shipped test set, against the kernel extension's stand-in; every test ends
// with the stand-in reporting no violation.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scanserver/adapter/QaviAdapter.h"
#include "scanserver/intercept/QMEFileIntercept.h"
#include "scanserver/scanprotocol/ScanResultRecord.h"
#include "scanserver/session/SessionCreator.h"
#include "testing/enginefixture/ArchiveMaker.h"
#include "testing/enginefixture/EngineFixture.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/oasfixture/SimulatedKext.h"
#include "testing/oasfixture/TestExclusions.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;
using ::testing::IsEmpty;

namespace {

class SessionInterceptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    enginefixture::installEngine(root);
    enginefixture::installTestSet(root);
    // The start-up's context loads the data every session uses.
    ASSERT_EQ(ic_qavi_init(&first, 1, nullptr), QAVI_S_OK);
    ASSERT_TRUE(kext.registerProcess());
    intercept = QMEFileIntercept::initWithFileDescriptor(kext.openChannel(0), delegate, creator, status, loop);
    ASSERT_TRUE(loop.runFor(60s, [&] { return intercept->scanServiceAvailable(); }));
    ASSERT_TRUE(intercept->start());
  }
  void TearDown() override {
    intercept.reset();
    status->announcementQueue().sync([] {});
    EXPECT_THAT(kext.finish(), IsEmpty());
    ic_qavi_destroy(&first);
  }

  std::string file(const std::string& name, std::string_view content) {
    return enginefixture::writeFile(files / name, content).string();
  }
  // Runs the main loop until the channel's settings have reached its session.
  void settle() {
    bool passed = false;
    loop.postAfter(QMEFileIntercept::kReconfigureDelay * 3, [&] { passed = true; });
    ASSERT_TRUE(loop.runFor(60s, [&] { return passed; }));
  }
  std::string scanned(const std::string& path) { return kext.answerTo(kext.request(path)); }

  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog log{root};
  std::filesystem::path files = root.makeDir("/files");
  std::filesystem::path dev = root.makeDir("/dev");
  scanning_context first{};
  oasfixture::SimulatedKext kext;
  platform::RunLoop loop;
  std::shared_ptr<QMEOnAccessStatus> status = QMEOnAccessStatus::create(nullptr);
  std::shared_ptr<oasfixture::TestExclusions> delegate = std::make_shared<oasfixture::TestExclusions>();
  SessionCreator creator{loop};
  std::shared_ptr<QMEFileIntercept> intercept;
};

// The delegate's `clean` waits until the stand-in has seen the answer, which
// it only can when the deny left before the hand-over.
TEST_F(SessionInterceptTest, AThreatIsDeniedBeforeItIsHandedOverAndACleanFileRemembered) {
  std::promise<void> seen;
  auto seenFuture = seen.get_future().share();
  delegate->onClean([seenFuture] { seenFuture.wait_for(60s); });
  const auto threat = file("dropper.bin", "header " + std::string(enginefixture::kThreatMarker) + " trailer");
  const auto answer = scanned(threat);
  seen.set_value();
  EXPECT_EQ(answer, "denied");
  ASSERT_TRUE(testkit::eventually([&] { return delegate->cleaned().size() == 1; }));
  EXPECT_EQ(delegate->cleaned()[0], threat);

  EXPECT_EQ(scanned(file("notes.txt", "nothing here")), "allowed");
  ASSERT_TRUE(testkit::eventually([&] { return delegate->cleanHashes().size() == 1; }));
  EXPECT_EQ(delegate->cleaned().size(), 1u);
}

TEST_F(SessionInterceptTest, PotentiallyUnwantedApplicationsFollowTheChannelsSettingAndTheAuthorisedList) {
  const auto adware = file("adware", std::string(enginefixture::kPuaMarker));
  EXPECT_EQ(scanned(adware), "allowed");  // "pua" is off
  intercept->setPua(true);
  settle();
  EXPECT_EQ(scanned(adware), "denied");
  delegate->authorisePua(std::string(enginefixture::kPuaLongName));
  EXPECT_EQ(scanned(adware), "allowed");
  ASSERT_TRUE(testkit::eventually([&] { return delegate->cleaned().size() == 1; }));
}

TEST_F(SessionInterceptTest, AScanErrorIsAllowed) {
  intercept->setArchive(true);
  settle();
  const auto locked = file("locked.zip", enginefixture::makeZip({{"secret.txt", "content", true, false, true}}));
  EXPECT_EQ(scanned(locked), "allowed");
  ASSERT_TRUE(testkit::eventually([&] {
    for (const auto& line : log.messages("oas perf"))
      if (line.find("file 'locked.zip' allowed after error in") == 0) return true;
    return false;
  }));
  EXPECT_THAT(delegate->cleaned(), IsEmpty());
  EXPECT_THAT(delegate->cleanHashes(), IsEmpty());
}

// The session goes while a large file is swept (on the channel's own
// thread): the sweep is aborted, the channel answers that request once
// itself and parks; a later abort's reply is not taken for the next file
// once the session is back.
TEST_F(SessionInterceptTest, ASessionLostMidScanAnswersOnceAndItsLateReplyIsNotTakenForTheNext) {
  const auto large = files / "disk.img";
  {
    std::ofstream(large) << "";
  }
  std::filesystem::resize_file(large, 16ull << 30);  // sparse
  const auto id = kext.request(large.string());
  ASSERT_TRUE(testkit::eventually([&] { return intercept->state() == 2; }));
  // The abort below must reach the sweep itself: a sweep that starts clears
  // an earlier abort. The long-scan report (a timer of this loop) says the
  // sweep has been running for a while.
  auto reported = [&] {
    for (const auto& line : log.messages("scan progress"))
      if (line.find("disk.img") != std::string::npos) return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!reported() && std::chrono::steady_clock::now() < deadline) loop.runFor(20ms);
  ASSERT_TRUE(reported());
  const auto session = intercept->scanSession();
  intercept->serviceDown(session);
  EXPECT_EQ(kext.answerTo(id), "allowed");
  EXPECT_TRUE(testkit::eventually([&] { return !status->onAccessStatus(); }));

  const auto threat = kext.request(file("eicar", std::string(enginefixture::kThreatMarker)));
  session->abortCurrentScan();  // its reply comes while the channel waits for none
  intercept->serviceUp(session);
  EXPECT_EQ(kext.answerTo(threat), "denied");
  EXPECT_TRUE(testkit::eventually([&] { return status->onAccessStatus(); }));
}

}  // namespace
