// The service proxy in this process over a service that comes and goes in
// another (the XPC helpers' echo peer), through the service-manager stand-in.

#include "scanserver/scanprotocol/QMEXPCServiceProxy.h"

#include <gtest/gtest.h>

#include <csignal>

#include "platform/system/Spawn.h"
#include "platform/xpc/TestEvents.h"
#include "testing/logcapture/LogCapture.h"
#include "services/testsupport/ServiceProcess.h"
#include "testing/testkit/Eventually.h"

namespace {

using namespace std::chrono_literals;
using platform::Value;
using platform::xpc::Message;
using xpctest::Events;

const std::string kService = "com.quarix.test.echo";
// The whole of what the proxy may forward in these tests; the scanner's own selectors are left
// out, so one of them serves below as a foreign selector.
const platform::xpc::Interface kProtocol = platform::xpc::Interface::withProtocol(
    "TestServiceProtocol", {"echo:withReply:", "pid:withReply:", "read:withReply:", "hang:withReply:"});

class RecordingDelegate : public QMEXPCServiceProxyDelegate {
 public:
  void serviceUp(const std::shared_ptr<QMEServiceObject>& service) override { note("up", service); }
  void serviceDown(const std::shared_ptr<QMEServiceObject>& service) override { note("down", service); }
  Events events;
  // Compared by address only. Tests that look at events set it right after create() and before
  // they start the service, because a report that arrives while it is null is noted as "wrong
  // object".
  const QMEServiceObject* expected = nullptr;

 private:
  void note(const char* what, const std::shared_ptr<QMEServiceObject>& service) {
    events.add(service.get() == expected ? what : "wrong object");
  }
};

// The echo service in a process of its own.
class EchoService {
 public:
  EchoService() {
    platform::SpawnOptions options;
    options.path = XPC_HELPER_PEER;
    options.arguments = {kService};
    options.pipeStdin = true;
    options.pipeStdout = true;
    child_ = platform::ChildProcess::spawn(options);
    // Waits up to 30 seconds for the child's "started" line; if the spawn failed, nothing is read
    // and started_ stays false.
    started_ = child_ && child_->readStdoutLine(30s) == "started";
  }
  ~EchoService() { kill(); }
  bool started() const { return started_; }
  void kill() {
    // Lets kill() be called twice, by a test and again by the destructor: once the child has
    // ended, the second call does nothing.
    if (child_ && child_->running()) {
      child_->kill(SIGKILL);
      child_->wait(10s);
    }
  }
  pid_t pid() const { return child_->pid(); }

 private:
  std::optional<platform::ChildProcess> child_;
  bool started_ = false;
};

class ServiceProxyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(manager.waitReady()); }
  // Ends the proxy, and with it its connection, while the service manager and the log capture
  // still exist.
  void TearDown() override { proxy.reset(); }
  // The pid the service answers through the proxy, -1 when nothing came.
  int64_t servicePid() {
    Events answered;
    int64_t pid = -1;
    EXPECT_TRUE(proxy->forwardInvocation("pid:withReply:", {}, [&](Message reply) {
      // Written before the event is added, so that a successful wait below implies the pid has
      // been filled in.
      pid = reply.at(0).int64Value();
      answered.add("pid");
    }));
    return answered.waitFor("pid") ? pid : -1;
  }

  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  servicestest::ServiceProcess manager{servicestest::serviceManagerPath()};
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
  std::shared_ptr<QMEXPCServiceProxy> proxy;
};

TEST_F(ServiceProxyTest, ACallBeforeTheFirstConnectionIsDroppedWithOneReminder) {
  proxy = QMEXPCServiceProxy::create(delegate, kService, kProtocol);
  delegate->expected = proxy.get();
  int replies = 0;
  // True although nothing is sent: the selector belongs to the protocol, and only the missing
  // connection drops the call.
  EXPECT_TRUE(proxy->forwardInvocation("echo:withReply:", {Value(1)}, [&](Message) { ++replies; }));
  // Read without waiting, since the reminder is delivered on this thread before
  // forwardInvocation() returns.
  EXPECT_EQ(delegate->events.all(), std::vector<std::string>{"down"});
  EXPECT_EQ(diagnostics.messages("xpc"),
            std::vector<std::string>{"reminding client that service '" + kService + "' is still down"});

  EchoService service;
  ASSERT_TRUE(service.started());
  ASSERT_TRUE(delegate->events.waitFor("up"));
  // A full round trip on the new connection, after which the earlier call's reply count must still
  // be 0.
  EXPECT_EQ(servicePid(), service.pid());
  EXPECT_EQ(replies, 0) << "the dropped call is never answered";
}

TEST_F(ServiceProxyTest, OnlyTheProtocolsMethodsAndItsOwnAreAnswered) {
  proxy = QMEXPCServiceProxy::create(delegate, kService, kProtocol);
  for (const char* selector :
       {"echo:withReply:", "hang:withReply:", "respondsToSelector:", "forwardInvocation:",
        "methodSignatureForSelector:", "initWithDelegate:forService:usingProtocol:"})
    EXPECT_TRUE(proxy->respondsToSelector(selector)) << selector;
  EXPECT_FALSE(proxy->respondsToSelector("scanHandle:withLength:forPath:withReply:"));
  // No service runs here, so a call of the protocol would bring a "down" reminder; the empty event
  // list shows that the selector is checked first.
  EXPECT_FALSE(proxy->forwardInvocation("other:", {}));
  EXPECT_TRUE(delegate->events.all().empty()) << "a refused call reminds nobody";
}

TEST_F(ServiceProxyTest, AfterTheServiceRestartsCallsAreForwardedAgain) {
  proxy = QMEXPCServiceProxy::create(delegate, kService, kProtocol);
  delegate->expected = proxy.get();
  auto first = std::make_unique<EchoService>();
  ASSERT_TRUE(first->started());
  ASSERT_TRUE(delegate->events.waitFor("up"));
  EXPECT_EQ(servicePid(), first->pid());

  // SIGKILL leaves the service no chance to say goodbye, so the proxy learns of the loss from the
  // connection itself.
  first->kill();
  ASSERT_TRUE(delegate->events.waitFor("down"));
  // statusChanged() logs this line just before it calls serviceDown(), so it has been issued by
  // the time "down" is seen; the check still polls for it.
  EXPECT_TRUE(testkit::eventually([&] {
    const auto lines = diagnostics.messages("xpc");
    return std::find(lines.begin(), lines.end(), "Connection to '" + kService + "' is no longer valid") !=
           lines.end();
  }));
  EchoService second;
  ASSERT_TRUE(second.started());
  // Events are not cleared between the two services, so the first "up" still counts and the
  // reconnection is the second.
  ASSERT_TRUE(delegate->events.waitFor("up", 2));
  // The pid tells the two processes apart: an answer from the second one proves that the stored
  // connection was replaced.
  EXPECT_EQ(servicePid(), second.pid());
  EXPECT_EQ(delegate->events.count("wrong object"), 0u);
}

}  // namespace
