/*
 * Tests the status service with a real server thread in this process and a separate peer program
 * as its client, so that calls cross a process boundary. The tests change the controller directly,
 * then compare what the peer prints and which notifications arrive. They also cover the waits when
 * there is no server, an early shutdown or a name already taken, and the rule on which users are
 * served.
 */
#include "installer/statusservice/QMEInstallationStatusService.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "installer/common/InstallerConstants.h"
#include "platform/system/Spawn.h"
#include "testing/testkit/ReceivedNotifications.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using namespace std::chrono_literals;

// Returns what the peer prints: "result 15" and a line end for an answer, or text starting with
// "exception " for a refused call. The peer gets 30 seconds.
std::string call(const std::string& name, const std::string& selector) {
  auto r = platform::runCommand(QUARIX_STATUS_PEER_PATH, {name, selector}, std::chrono::seconds(30));
  return r.standardOutput;
}

class StatusServiceTest : public ::testing::Test {
 protected:
  testkit::SandboxRoot root_;
  QMEInstallController controller_{"/bundles/QuarixSetup.app"};
};

TEST_F(StatusServiceTest, AnnouncesItselfAndServesTheThreeSelectorsOnly) {
  testkit::ReceivedNotifications started(kQMEInstallationStatusServiceStartedNotification);
  testkit::ReceivedNotifications updated(kQMEInstallationStatusUpdatedNotification);
  const std::string name = QMEInstallationStatusService::makeServiceName();
  EXPECT_EQ(name.rfind(kQMEInstallationStatusServicePrefix, 0), 0u);
  // 16 random bytes written as hexadecimal make 32 characters.
  EXPECT_EQ(name.size(), std::string(kQMEInstallationStatusServicePrefix).size() + 32);
  QMEInstallationStatusService service(name, controller_);
  // Before registration nothing is posted.
  service.stateUpdatedNotification();
  service.startServer();
  ASSERT_TRUE(service.waitForSetUp());
  EXPECT_TRUE(service.serviceStarted());
  // Waits for the announcement that carries this very name, so one from another service does not
  // count.
  EXPECT_TRUE(started.waitFor([&](const platform::Value& info) {
    const platform::Value* n = info.find(kQMEInstallationStatusServiceName);
    return n && n->stringValue() == name;
  }));

  // 15 is an active state. No observer is set on this controller, so the test posts the
  // notification itself below.
  controller_.setInstallerState(15);
  controller_.setProgress(42);
  service.stateUpdatedNotification();
  EXPECT_TRUE(updated.waitFor([](const platform::Value&) { return true; }));
  EXPECT_EQ(call(name, "getCurrentState"), "result 15\n");
  EXPECT_EQ(call(name, "getProgress"), "result 42\n");
  // Only the deployer's own code may cancel; a client's cancel is refused.
  EXPECT_EQ(call(name, "cancelInstallation").rfind("exception ", 0), 0u);
  EXPECT_FALSE(controller_.cancelRequested());

  // An active state once the main work has ended is a failure, and stays one.
  controller_.setMainThreadComplete(true);
  // The state is still 15 here, so the query itself must turn it into 1; the next line checks that
  // the controller was changed and not only the answer.
  EXPECT_EQ(call(name, "getCurrentState"), "result 1\n");
  EXPECT_EQ(controller_.installerState(), 1);

  // Its output is not looked at; the proof is that the wait below ends before its limit.
  platform::runCommand(QUARIX_STATUS_PEER_PATH, {name, "shutdownService"}, std::chrono::seconds(30));
  EXPECT_TRUE(service.waitForServiceCompletion(30s));
  // A second shutdown after the end changes nothing.
  service.shutdownService();
  EXPECT_TRUE(service.waitForServiceCompletion(1s));
}

TEST_F(StatusServiceTest, CompletionStatesStayAsTheyAre) {
  QMEInstallationStatusService service(QMEInstallationStatusService::makeServiceName(), controller_);
  // Set before the states, so each query below meets the condition under which an active state
  // would be turned into 1.
  controller_.setMainThreadComplete(true);
  // These three count as completion states, so the query must leave them alone. It is called
  // directly, with no server needed.
  for (int state : {0, 4, 21}) {
    controller_.setInstallerState(state);
    EXPECT_EQ(service.getCurrentState(), state);
  }
}

TEST_F(StatusServiceTest, WaitsReturnWithoutAServerAndAfterAShutdownDuringSetUp) {
  {
    // Never started: both waits return at once.
    QMEInstallationStatusService service(QMEInstallationStatusService::makeServiceName(), controller_);
    // False because nothing was registered; the next wait gives true because it did not run into
    // its limit.
    EXPECT_FALSE(service.waitForSetUp());
    EXPECT_TRUE(service.waitForServiceCompletion(1s));
  }
  {
    // A shutdown before set-up has ended is kept: the loop never serves.
    QMEInstallationStatusService service(QMEInstallationStatusService::makeServiceName(), controller_);
    // Called before startServer on purpose: the flag it clears is kept, and the thread reads it
    // after set-up and skips the loop.
    service.shutdownStatusServer();
    service.startServer();
    service.waitForSetUp();
    EXPECT_TRUE(service.waitForServiceCompletion(30s));
  }
  {
    // A name held by a live service cannot be registered again: set-up fails, waiters go on.
    const std::string name = QMEInstallationStatusService::makeServiceName();
    QMEInstallationStatusService first(name, controller_);
    first.startServer();
    ASSERT_TRUE(first.waitForSetUp());
    // `first` is still in scope and serving, so it holds the name while `second` tries to register
    // it.
    QMEInstallationStatusService second(name, controller_);
    second.startServer();
    EXPECT_FALSE(second.waitForSetUp());
    EXPECT_FALSE(second.serviceStarted());
    // A failed set-up also marks the loop as ended, so this returns at once instead of using up
    // its limit.
    EXPECT_TRUE(second.waitForServiceCompletion(30s));
  }
}

TEST_F(StatusServiceTest, ServesRootItsUserAndThePkexecUserOnly) {
  EXPECT_TRUE(QMEInstallationStatusService::isServedPeer(0));
  EXPECT_TRUE(QMEInstallationStatusService::isServedPeer(::getuid()));
  // Must differ from the user running the test, who is always served; 65533 is taken when that
  // user is 65534 itself.
  const uid_t other = ::getuid() == 65534 ? 65533 : 65534;
  {
    // With the variable unset, a user who is neither root nor the test's own is refused.
    testkit::ScopedEnv pkexec("PKEXEC_UID", nullptr);
    EXPECT_FALSE(QMEInstallationStatusService::isServedPeer(other));
  }
  {
    testkit::ScopedEnv pkexec("PKEXEC_UID", std::to_string(other).c_str());
    EXPECT_TRUE(QMEInstallationStatusService::isServedPeer(other));
  }
  {
    // Digits with a trailing "x", such as "65534x", must not count as user 65534.
    testkit::ScopedEnv pkexec("PKEXEC_UID", (std::to_string(other) + "x").c_str());
    EXPECT_FALSE(QMEInstallationStatusService::isServedPeer(other));
  }
}

TEST_F(StatusServiceTest, AnotherUsersCallsAreRefused) {
  // Changing to another user with setpriv needs root, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can call as another user";
  const std::string name = QMEInstallationStatusService::makeServiceName();
  QMEInstallationStatusService service(name, controller_);
  service.startServer();
  ASSERT_TRUE(service.waitForSetUp());
  // The registered names' folder must let the other user reach the socket.
  auto r = platform::runCommand("/usr/bin/setpriv",
                                {"--reuid=65534", "--regid=65534", "--clear-groups", QUARIX_STATUS_PEER_PATH, name,
                                 "shutdownService"},
                                std::chrono::seconds(30));
  // Without this, a command that never started would print no result either and look like a
  // refusal.
  ASSERT_TRUE(r.started);
  EXPECT_EQ(r.standardOutput.find("result"), std::string::npos) << r.standardOutput;
  // False means the limit passed with the service still running, so the refused shutdown had no
  // effect. The destructor ends the service afterwards.
  EXPECT_FALSE(service.waitForServiceCompletion(500ms)) << "a stranger ended the service";
}

}  // namespace
