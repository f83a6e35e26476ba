// Interception channels holding real opens of another process through the
// fanotify backend: the verdict reaches the opener. As root only, in a mount
// namespace of the test's own with a tmpfs of its own that the group marks;
// skipped where that or fanotify is refused.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/kext/FanotifyPort.h"
#include "scanserver/intercept/QMEFileIntercept.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/oasfixture/ScriptedSession.h"
#include "testing/oasfixture/TestExclusions.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/PrivateTmpfs.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;

namespace {

// Before main, while the process has one thread.
const testkit::PrivateTmpfs& gTmpfs = testkit::enterPrivateTmpfs();

// Starts with the fixture, before SetUp has opened a channel. The constructor cannot assert, so it
// keeps the result of waitReady for SetUp to check.
class Opener : public testkit::StandInProcess {
 public:
  Opener() : StandInProcess(KEXT_FANOTIFY_PEER, {}), ready_(waitReady()) {}
  bool ready() const { return ready_; }
  // Blocks until the peer reports how its open ended. A peer silent for 60 s yields "no answer",
  // which fails the comparison instead of hanging the test.
  std::string open(const std::filesystem::path& path) {
    send("open " + path.string());
    return nextLine(60s).value_or("no answer");
  }

 private:
  bool ready_;
};

class FanotifyInterceptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gTmpfs.entered) GTEST_SKIP() << "no private tmpfs: " << gTmpfs.refusal;
    // Optional, so that nothing is set up when the test is skipped above; the log needs the root
    // and so comes second.
    root.emplace();
    log.emplace(*root);
    dir = root->makeDir("/files");
    port = platform::kext::makeFanotifyPort({{gTmpfs.mountPoint}, {}});
    auto opening = port->openControl();
    // Only a failure at the Socket stage skips the test. Any other stage except Open, the value
    // setup goes on with, fails it.
    if (opening.failedAt == platform::kext::ControlStage::Socket)
      GTEST_SKIP() << "no fanotify group of class content: " << std::strerror(opening.error);
    ASSERT_EQ(opening.failedAt, platform::kext::ControlStage::Open) << std::strerror(opening.error);
    control = std::move(opening.socket);
    ASSERT_EQ(control->registerKey({}), 0);
    auto channel = port->openChannel(0);
    ASSERT_TRUE(channel) << std::strerror(errno);
    intercept = QMEFileIntercept::initWithFileDescriptor(std::move(channel), delegate, creator, status, loop);
    // The session is announced on this loop, which runs only while the test runs it. Waiting here
    // means that no open has to wait for the session later.
    ASSERT_TRUE(loop.runFor(60s, [&] { return intercept->scanServiceAvailable(); }));
    ASSERT_TRUE(intercept->start());
    ASSERT_TRUE(opener.ready());
  }
  // Also runs after a skip, when both pointers are still empty. The channel's thread ends before
  // the control socket goes, and the sync lets queued status announcements finish before the
  // members are destroyed.
  void TearDown() override {
    intercept.reset();
    control.reset();
    status->announcementQueue().sync([] {});
  }

  std::filesystem::path file(const std::string& name, const std::string& content) {
    const auto path = dir / name;
    std::ofstream(path) << content;
    return path;
  }

  std::optional<testkit::SandboxRoot> root;
  std::optional<logcapture::DiagnosticsLog> log;
  std::filesystem::path dir;
  std::shared_ptr<platform::kext::KextPort> port;
  std::unique_ptr<platform::kext::ControlSocket> control;
  platform::RunLoop loop;
  std::shared_ptr<QMEOnAccessStatus> status = QMEOnAccessStatus::create(nullptr);
  std::shared_ptr<oasfixture::TestExclusions> delegate = std::make_shared<oasfixture::TestExclusions>();
  oasfixture::ScriptedSessionCreator creator{loop};
  std::shared_ptr<QMEFileIntercept> intercept;
  Opener opener;
};

// The first word of a file's content chooses the scripted session's answer. A scan error lets the
// open through, so only the threat gives EPERM.
TEST_F(FanotifyInterceptTest, TheOpenerSeesTheVerdict) {
  const auto clean = file("clean.txt", "nothing to see");
  const auto threat = file("threat.bin", "THREAT inside");
  const auto broken = file("broken.zip", "ERROR reading");
  EXPECT_EQ(opener.open(clean), "opened");
  EXPECT_EQ(opener.open(threat), "open-error EPERM");
  EXPECT_EQ(opener.open(broken), "opened");
  // The deny leaves before the hand-over to the delegate, so the opener can be back first.
  ASSERT_TRUE(testkit::eventually([&] { return delegate->cleaned().size() == 1; }));
  EXPECT_EQ(delegate->cleaned()[0], threat.string());
  // The session read the held files through their descriptors.
  const auto scans = creator.last()->scans();
  ASSERT_EQ(scans.size(), 3u);
  EXPECT_EQ(scans[0].path, clean.string());
  EXPECT_EQ(scans[0].content, "nothing to see");
  // "THREAT inside" is 13 bytes.
  EXPECT_EQ(scans[1].length, 13u);
  // Needs no wait: the channel's one thread finished with the clean file before it read the next
  // request.
  EXPECT_EQ(delegate->cleanHashes().size(), 1u);
}

TEST_F(FanotifyInterceptTest, AnOpenHeldWhileTheChannelStopsIsLetThrough) {
  const auto held = file("held", "HOLD until stopped");
  // Sent without waiting, since Opener::open would block here until the verdict.
  opener.send("open " + held.string());
  // Makes sure the stop meets a scan in progress, not an idle channel.
  ASSERT_TRUE(testkit::eventually([&] { return creator.last()->heldCount() == 1; }));
  intercept->stop();
  EXPECT_EQ(opener.nextLine(60s).value_or("no answer"), "opened");
}

}  // namespace
