#include "foundation/distobj/QuarixDistantObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "configd/policyd/PolicydProcess.h"
#include "foundation/settingsclient/QAVGlobalSettingsClient.h"
#include "testing/settingsserver/SettingsServerProcess.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;
using platform::Value;
using settingsserver::SettingsServerProcess;

namespace {

const char* kCommon = "com.quarix.CommonPreferences";

std::string exceptionName(QuarixDistantObject& object) {
  auto exception = object.recentException();
  return exception ? exception->name() : "";
}

// Restores the process-wide time-outs that some constructors change.
struct TimeoutGuard {
  double request = gTimeoutInterval, reply = gReplyTimeoutInterval;
  ~TimeoutGuard() {
    gTimeoutInterval = request;
    gReplyTimeoutInterval = reply;
  }
};

// Set before the first message of the test's thread opens its log client.
struct LogFile {
  testkit::TempDir dir;
  testkit::ScopedEnv env{"QUARIX_SYSLOG_FILE", (dir.path() / "system.log").c_str()};
};

std::size_t countInLog(const LogFile& file, const std::string& text) {
  std::ifstream log(file.dir.path() / "system.log");
  std::size_t count = 0;
  for (std::string line; std::getline(log, line);)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

TEST(QuarixDistantObject, WithoutAServerMessagesAnswerZeroAndKeepTheNilProxyException) {
  testkit::SandboxRoot root;
  LogFile log;
  QAVGlobalSettingsClient client(kCommon);
  EXPECT_TRUE(client.respondsToSelector("objectForKey:"));  // before any connection
  EXPECT_TRUE(client.conformsToProtocol("QAVGlobalSettingsProtocol"));
  EXPECT_FALSE(client.conformsToProtocol("QMEServiceManagerConfigurationServerStatusProtocol"));
  EXPECT_FALSE(client.isProxyValid());
  EXPECT_TRUE(client.objectForKey("k").isNull());
  EXPECT_EQ(exceptionName(client), kQuarixNilProxyException);
  EXPECT_EQ(client.integerForKey("k"), 0);
  EXPECT_EQ(exceptionName(client), kQuarixNilProxyException);
  EXPECT_GE(countInLog(log, "Unable to establish a valid connection to the vended object"), 1u);
  EXPECT_GE(
      countInLog(log, "An exception was encountered while messaging the server: QuarixNilProxyException."),
      1u);
}

TEST(QuarixDistantObject, RetryingMakesFiveAttemptsAndRaisesTheProcessWideTimeouts) {
  testkit::SandboxRoot root;
  LogFile log;
  TimeoutGuard guard;
  QuarixDistantObject object(kCommon, globalSettingsProtocol().name, std::nullopt, true);
  EXPECT_EQ(gTimeoutInterval, 300.0);
  EXPECT_EQ(gReplyTimeoutInterval, 300.0);
  EXPECT_TRUE(object.forwardInvocation("objectForKey:", {Value("k")}).isNull());
  EXPECT_EQ(exceptionName(object), kQuarixNilProxyException);
  EXPECT_EQ(countInLog(log, "Attempting a retry of the DO call. Retry #"), 4u);
  EXPECT_EQ(countInLog(log, "Retry #4."), 1u);
}

TEST(QuarixDistantObject, TheSettingsProtocolIsKnownByNameFromStartUp) {
  testkit::SandboxRoot root;
  // Nothing in this process has made a settings client yet.
  QuarixDistantObject object(kCommon, "QAVGlobalSettingsProtocol", std::nullopt);
  EXPECT_EQ(object.remoteServerName(), kCommon);
  EXPECT_TRUE(object.respondsToSelector("setObject:forKey:sender:"));
}

TEST(QuarixDistantObject, UnknownSelectorsAndUnknownProtocols) {
  testkit::SandboxRoot root;
  QAVGlobalSettingsClient client(kCommon);
  EXPECT_THROW(client.forwardInvocation("launchMissiles", {}), std::invalid_argument);
  EXPECT_FALSE(client.recentException());  // no connection attempt, nothing kept
  QuarixDistantObject unknown(kCommon, "NoSuchProtocol", std::nullopt);
  EXPECT_FALSE(unknown.respondsToSelector("objectForKey:"));
  EXPECT_FALSE(unknown.isProxyValid());
  QuarixDistantObject nothing;
  EXPECT_EQ(nothing.remoteServerName(), "");
  EXPECT_TRUE(nothing.shouldPersistConnection());
}

// The configuration daemon itself as the server.
class WithDaemon : public ::testing::Test {
 protected:
  void SetUp() override { startDaemon(); }
  void startDaemon() {
    daemon_ = std::make_unique<policydtest::PolicydProcess>();
    ASSERT_TRUE(daemon_->waitStarted());
  }
  testkit::SandboxRoot root_;
  std::unique_ptr<policydtest::PolicydProcess> daemon_;
};

// The stand-in, for servers the daemon cannot be: a wrong token, slow replies.
class WithStandIn : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<SettingsServerProcess>(arguments());
    ASSERT_TRUE(server_->waitReady());
  }
  virtual std::vector<std::string> arguments() = 0;
  testkit::SandboxRoot root_;
  std::unique_ptr<SettingsServerProcess> server_;
};

TEST_F(WithDaemon, SettingsRoundTripThroughTheDaemon) {
  QAVGlobalSettingsClient client(kCommon);
  struct Case {
    const char* key;
    Value value;
  } cases[] = {
      {"Text", Value("on-access")},
      {"Number", Value(std::int64_t{-42})},
      {"Flag", Value(true)},
      {"Real", Value(2.5)},
      {"List", Value(platform::Array{Value("a"), Value(1)})},
      {"Dict", Value(platform::Dictionary{{"nested", Value(platform::Data{1, 2, 3})}})},
  };
  for (const auto& c : cases) client.setObject(c.value, c.key, Value("com.quarix.component.test"));
  // One-way sets are served in order before this call.
  for (const auto& c : cases) {
    EXPECT_EQ(client.objectForKey(c.key), c.value) << c.key;
    EXPECT_FALSE(client.recentException()) << c.key;
  }
  EXPECT_EQ(client.integerForKey("Number"), -42);
  EXPECT_TRUE(client.boolForKey("Flag"));
  EXPECT_EQ(client.doubleForKey("Real"), 2.5);
  EXPECT_EQ(client.floatForKey("Real"), 2.5f);
  client.removeObjectForKey("Text", Value());
  EXPECT_TRUE(client.stringForKey("Text").isNull());
  EXPECT_FALSE(client.recentException());  // nil because nothing is stored, not a failure
  EXPECT_EQ(client.defaultSubscription(), Value("RECOMMENDED"));
  EXPECT_TRUE(client.persistBlob(Value(platform::Data{9, 8}), "blob", Value("me")));
  EXPECT_EQ(client.persistedBlobForKey("blob"), Value(platform::Data{9, 8}));
  EXPECT_EQ(client.persistedBlobKeys(), Value(platform::Array{Value("blob")}));
  EXPECT_TRUE(client.isProxyValid());
}

TEST_F(WithDaemon, AClientWithTheWrongTokenIsRefused) {
  struct WrongClient : QAVGlobalSettingsClient {
    using QAVGlobalSettingsClient::QAVGlobalSettingsClient;
    platform::Data authenticationDataForComponents() override { return platform::Data(16, 0); }
  } wrong(kCommon);
  EXPECT_TRUE(wrong.objectForKey("k").isNull());
  EXPECT_EQ(exceptionName(wrong), platform::ipc::kFailedAuthenticationException);
  // The right client still goes through afterwards.
  QAVGlobalSettingsClient right(kCommon);
  right.setInteger(7, "n", Value());
  EXPECT_EQ(right.integerForKey("n"), 7);
  EXPECT_FALSE(right.recentException());
}

class WithWrongServer : public WithStandIn {
  std::vector<std::string> arguments() override { return {"--domains", kCommon, "--wrong-server-token"}; }
};

TEST_F(WithWrongServer, AServerWithTheWrongTokenIsRefused) {
  QAVGlobalSettingsClient client(kCommon);
  EXPECT_EQ(client.integerForKey("n"), 0);
  EXPECT_EQ(exceptionName(client), platform::ipc::kFailedAuthenticationException);
}

class WithSlowServer : public WithStandIn {
  std::vector<std::string> arguments() override {
    return {"--domains", kCommon, "--delay", "objectForKey:=2"};
  }
};

TEST_F(WithSlowServer, ASlowReplyHitsTheReplyTimeout) {
  TimeoutGuard guard;
  QuarixDistantObject object(kCommon, globalSettingsProtocol().name, std::nullopt, false, 0.2);
  EXPECT_EQ(gReplyTimeoutInterval, 0.2);
  EXPECT_TRUE(object.forwardInvocation("objectForKey:", {Value("k")}).isNull());
  EXPECT_EQ(exceptionName(object), platform::ipc::kPortTimeoutException);
  // The next message reconnects with the time-outs of now; the server serves
  // it once the slow call is done.
  gReplyTimeoutInterval = 30.0;
  EXPECT_EQ(object.forwardInvocation("defaultSubscription", {}), Value("RECOMMENDED"));
  EXPECT_FALSE(object.recentException());
}

class WithStuckServer : public WithStandIn {
  std::vector<std::string> arguments() override {
    return {"--domains", kCommon, "--delay", "objectForKey:=60"};
  }
};

TEST_F(WithStuckServer, AServerThatDiesDuringACallEndsTheWaitAtOnce) {
  TimeoutGuard guard;
  gReplyTimeoutInterval = 120.0;  // far beyond the test's own time-out: only the death can end the call
  QAVGlobalSettingsClient client(kCommon);
  EXPECT_EQ(client.defaultSubscription(), Value("RECOMMENDED"));
  std::thread killer([&] {
    // Usually lets the call reach the server first. Nothing depends on it:
    // a death noticed before sending ends the same way, without a server.
    std::this_thread::sleep_for(100ms);
    server_->kill();
  });
  EXPECT_TRUE(client.objectForKey("k").isNull());
  killer.join();
  const auto name = exceptionName(client);
  EXPECT_TRUE(name == platform::ipc::kInvalidReceivePortException || name == kQuarixNilProxyException)
      << name;
}

struct CountingDelegate : QAVGlobalSettingsClientDelegate {
  std::atomic<int> restarts{0};
  QAVGlobalSettingsClient* last = nullptr;
  void globalSettingsServerDidRestart(QAVGlobalSettingsClient& client) override {
    last = &client;
    ++restarts;
  }
};

TEST_F(WithDaemon, AKilledServerIsAFailureAndARestartReconnectsOnItsStartNotification) {
  CountingDelegate delegate;
  auto client = QAVGlobalSettingsClient::commonSettingsClientWithDelegate(&delegate);
  client->setInteger(1, "n", Value());
  EXPECT_EQ(client->integerForKey("n"), 1);
  const auto firstConnection = client->connection();
  ASSERT_TRUE(firstConnection);

  daemon_->kill();
  EXPECT_EQ(client->integerForKey("n"), 0);  // a failure, never a hang
  EXPECT_TRUE(client->recentException());

  startDaemon();
  EXPECT_EQ(delegate.restarts, 1);  // its domain was announced before the daemon's did-start
  EXPECT_EQ(delegate.last, client.get());
  // The new daemon read what the first one saved; the message reaches it on a new connection.
  EXPECT_EQ(client->integerForKey("n"), 1);
  client->setInteger(5, "n", Value());
  EXPECT_EQ(client->integerForKey("n"), 5);
  EXPECT_FALSE(client->recentException());
  EXPECT_NE(client->connection(), firstConnection);
}

TEST_F(WithDaemon, AConnectionThatDiedIsReplacedByTheNextMessageEvenWithoutStartNotification) {
  auto client = QAVGlobalSettingsClient::createCommonSettingsClient();
  EXPECT_FALSE(client->serverDidStartNotificationName());
  client->setInteger(3, "n", Value());
  EXPECT_EQ(client->integerForKey("n"), 3);
  daemon_->kill();
  startDaemon();
  // The dead connection is noticed before sending and a new one is made.
  client->setInteger(4, "n", Value());
  EXPECT_EQ(client->integerForKey("n"), 4);
  EXPECT_FALSE(client->recentException());
}

TEST_F(WithDaemon, OnlyTheDeathOfItsOwnConnectionMakesItForgetTheConnection) {
  QAVGlobalSettingsClient client(kCommon);
  client.setInteger(2, "n", Value());
  EXPECT_EQ(client.integerForKey("n"), 2);
  const auto connection = client.connection();
  ASSERT_TRUE(connection);
  int someoneElse = 0;
  platform::Notification died;
  died.name = platform::ipc::kConnectionDidDieNotification;
  died.sender = &someoneElse;
  platform::NotificationCenter::local().post(died);
  EXPECT_EQ(client.connection(), connection);
  died.sender = connection.get();
  platform::NotificationCenter::local().post(died);
  EXPECT_FALSE(client.connection());
  EXPECT_EQ(client.integerForKey("n"), 2);  // the next message reconnects
  EXPECT_NE(client.connection(), connection);
}

TEST_F(WithDaemon, ANameHeldByALiveServerCannotBeTaken) {
  SettingsServerProcess second({"--domains", kCommon});
  ASSERT_TRUE(second.waitReady());
  // Both names it tried are held by the daemon: the domain and the status service.
  EXPECT_EQ(second.lines(),
            (std::vector<std::string>{std::string("unavailable ") + kCommon,
                                      "unavailable com.quarix.service.configd.status", "ready"}));
  QAVGlobalSettingsClient client(kCommon);
  client.setInteger(9, "n", Value());
  EXPECT_EQ(client.integerForKey("n"), 9);
  EXPECT_FALSE(client.recentException());
  EXPECT_EQ(client.connection()->peer()->pid, daemon_->pid());
}

// The start and connection-died notifications arrive on other threads while
// the owner sends messages: the proxy is swapped under a lock, never while a
// message is being sent, and every message either goes through or fails
// cleanly.
TEST_F(WithDaemon, StartNotificationsOnAnotherThreadDuringMessagesAreSafe) {
  CountingDelegate delegate;
  QAVGlobalSettingsClient client(kCommon, std::string("com.quarix.CommonPreferences.didStart"), &delegate);
  client.setInteger(11, "n", Value());
  std::atomic<bool> done{false};
  std::thread notifier([&] {
    platform::Notification started;
    started.name = "com.quarix.CommonPreferences.didStart";
    for (int i = 0; i < 100; ++i) {
      client.serverDidStart(started);  // never waits for the message in progress
      std::this_thread::yield();
    }
    done = true;
  });
  while (!done) {
    const auto n = client.integerForKey("n");
    if (!client.recentException()) {
      EXPECT_EQ(n, 11);
    }
  }
  notifier.join();
  EXPECT_EQ(delegate.restarts, 100);
  // Whatever the last notification dropped, the next message reconnects.
  EXPECT_EQ(client.integerForKey("n"), 11);
  EXPECT_FALSE(client.recentException());
}

}  // namespace
