// The on-access status service in this process, published through the
// service-manager stand-in, with its clients in processes of their own.
#include <chrono>
#include <csignal>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "scanserver/onaccessstatus/QMEOnAccessStatus.h"
#include "scanserver/onaccessstatus/QMEOnAccessStatusProtocol.h"
#include "services/testsupport/ServiceProcess.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;

namespace {

// A client process (see OnAccessStatusPeer.cpp).
class Client : public testkit::StandInProcess {
 public:
  // The base class starts the process first; then the constructor waits up to 60 seconds for its
  // first line. Anything but "connected", or no line at all, leaves connected_ false, which the
  // tests assert on before sending commands.
  Client() : StandInProcess(ONACCESSSTATUS_PEER, {}), connected_(next() == "connected") {}
  bool connected() const { return connected_; }
  std::optional<std::string> next() { return nextLine(60s); }
  // The next `count` lines, in whatever order they came.
  std::multiset<std::string> next(std::size_t count) {
    // A multiset, since a handler call and the distributed notification reach the client by
    // separate ways and may print in either order. A line that never comes makes the set smaller,
    // so the comparison fails.
    std::multiset<std::string> lines;
    for (std::size_t i = 0; i < count; ++i)
      if (auto line = next()) lines.insert(*line);
    return lines;
  }
  std::optional<std::string> ask() {
    // The next line is taken for the answer, so earlier output has to be read first. The tests
    // also use this the other way round: a stray announcement would show up here in place of the
    // status.
    send("ask");
    return next();
  }

 private:
  bool connected_;
};

class OnAccessStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(manager.waitReady());
    helper->setRetryDelay(1);
    status->start();
    // start() may return before the service is registered, so the fixture waits here before a test
    // launches its clients.
    ASSERT_TRUE(testkit::eventually([&] { return helper->isRegistered(kOnAccessStatusServiceName); }));
  }
  void TearDown() override {
    status->stop();
    // An empty task run synchronously on the helper's queue returns once its turn has come, so
    // work queued ahead of it is done before the members are destroyed.
    helper->taskQueue().sync([] {});
  }

  // The order of the members matters: they are destroyed in reverse, so the status goes before the
  // helper it publishes through, and the sandbox root outlives them all.
  testkit::SandboxRoot root;
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  std::shared_ptr<foundation::QMEXPCServiceHelper> helper = foundation::QMEXPCServiceHelper::create();
  std::shared_ptr<QMEOnAccessStatus> status = QMEOnAccessStatus::create(helper);
};

using Lines = std::multiset<std::string>;

TEST_F(OnAccessStatusTest, OnlyTheFirstChannelOnAndTheLastOffAreAnnounced) {
  Client client;
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.ask(), "status NO");
  client.send("observe");
  ASSERT_EQ(client.next(), "observing");
  client.send("register");
  // Reading this line proves that the handler is in place before the first change; otherwise that
  // change could come before the registration.
  ASSERT_EQ(client.next(), "handler 1 NO");

  status->interceptEnabled(3);
  EXPECT_EQ(client.next(2), (Lines{"handler 1 YES", "notified YES"}));
  // Channel 4 joins and 3 leaves while the other one still runs, so the status stays on throughout
  // and neither step may print a line.
  status->interceptEnabled(4);
  status->interceptDisabled(3);
  EXPECT_TRUE(status->onAccessStatus());
  EXPECT_EQ(client.ask(), "status YES");
  status->interceptDisabled(4);
  // Nothing came between: the next lines are the one change to NO.
  EXPECT_EQ(client.next(2), (Lines{"handler 1 NO", "notified NO"}));
  EXPECT_FALSE(status->onAccessStatus());
  EXPECT_EQ(client.ask(), "status NO");
}

TEST_F(OnAccessStatusTest, ARegisteredHandlerHearsTheStatusAtOnceThenEveryChange) {
  // Switched on before the client exists, so the YES below can come only from the status read at
  // registration, not from an announcement the client heard.
  status->interceptEnabled(3);
  Client client;
  ASSERT_TRUE(client.connected());
  client.send("register");
  EXPECT_EQ(client.next(), "handler 1 YES");
  status->interceptDisabled(3);
  EXPECT_EQ(client.next(), "handler 1 NO");
  status->interceptEnabled(5);
  EXPECT_EQ(client.next(), "handler 1 YES");
}

TEST_F(OnAccessStatusTest, EachRegistrationAddsAHandlerAndANilOneIsIgnored) {
  Client client;
  ASSERT_TRUE(client.connected());
  client.send("register");
  client.send("register-nil");
  client.send("register");
  // The peer numbers only its real registrations, so the nil one in between leaves no gap: the
  // second handler is 2.
  EXPECT_EQ(client.next(2), (Lines{"handler 1 NO", "handler 2 NO"}));
  status->interceptEnabled(3);
  EXPECT_EQ(client.next(2), (Lines{"handler 1 YES", "handler 2 YES"}));
  // The nil handler was never called: the reply comes next.
  EXPECT_EQ(client.ask(), "status YES");
}

TEST_F(OnAccessStatusTest, AClientThatLeftIsDroppedAndTheOthersAreStillTold) {
  Client leaving, staying;
  ASSERT_TRUE(leaving.connected());
  ASSERT_TRUE(staying.connected());
  for (auto* client : {&leaving, &staying}) {
    client->send("register");
    EXPECT_EQ(client->next(), "handler 1 NO");
  }
  EXPECT_EQ(status->sessionCount(), 2u);
  leaving.kill();
  // The session goes only after the service's side has noticed that the process died, hence the
  // wait instead of a direct check.
  EXPECT_TRUE(testkit::eventually([&] { return status->sessionCount() == 1; }));
  status->interceptEnabled(3);
  EXPECT_EQ(staying.next(), "handler 1 YES");
}

}  // namespace
