#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/xpc/QMEServiceManagerXPCBroker.h"
#include "foundation/xpc/QMEXPCClientHelper.h"
#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "platform/core/Mutex.h"
#include "platform/xpc/TestEvents.h"
#include "testing/servicemanager/ServiceManagerProcess.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/SandboxRoot.h"

using namespace platform;
using namespace platform::xpc;
using namespace std::chrono_literals;
using foundation::QMEServiceManagerXPCBroker;
using foundation::QMEXPCClientHelper;
using servicemanager::ServiceManagerProcess;

namespace {

const std::string kService = "com.quarix.test.echo";
const Interface kProtocol = Interface::withProtocol(
    "TestServiceProtocol", {"echo:withReply:", "pid:withReply:", "read:withReply:", "hang:withReply:"});

using xpctest::Events;

// A service process publishing names with its service helper.
class ServiceProcess : public testkit::StandInProcess {
 public:
  explicit ServiceProcess(std::vector<std::string> names, const char* path = XPC_HELPER_PEER)
      : StandInProcess(path, std::move(names)), started_(waitFor("started")) {}
  bool started() const { return started_; }
  bool stop(const std::string& name) { return request("stop " + name) == "stopped " + name; }

 private:
  bool started_;
};

class XpcHelpersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    client = QMEXPCClientHelper::create();
    client->setRetryDelay(1);
  }
  void TearDown() override {
    client->disconnectService(kService);
    client->statusHandlerQueue().sync([] {});
    client.reset();
  }

  // Connects the client with a status handler that records "proxy" and "nil"
  // and keeps the latest proxy.
  void connect(const std::string& name = kService) {
    client->connectService(name, kProtocol, [this](const std::optional<RemoteObjectProxy>& proxy) {
      {
        platform::MutexLock lock(proxyMutex);
        latest = proxy;
      }
      events.add(proxy ? "proxy" : "nil");
    });
  }
  // The stand-in ready, the service started and the client holding its proxy.
  bool startAndConnect(ServiceManagerProcess& manager, ServiceProcess& service) {
    if (!manager.waitReady() || !service.started()) return false;
    connect();
    return events.waitFor("proxy");
  }
  std::optional<RemoteObjectProxy> latestProxy() {
    platform::MutexLock lock(proxyMutex);
    return latest;
  }
  // The pid the service answers through `proxy`, or -1 after an error.
  int servicePid(const RemoteObjectProxy& proxy) {
    Events answer;
    int pid = -1;
    proxy.send("pid:withReply:", {}, [&](Message reply) {
      pid = reply.at(0).intValue();
      answer.add("pid");
    });
    return answer.waitFor("pid") ? pid : -1;
  }

  testkit::SandboxRoot root;
  Events events;
  std::shared_ptr<QMEXPCClientHelper> client;
  platform::Mutex proxyMutex;
  std::optional<RemoteObjectProxy> latest QX_GUARDED_BY(proxyMutex);
};

TEST_F(XpcHelpersTest, ClientGetsTheProxyOnlyOnceTheServiceHasRegistered) {
  ServiceManagerProcess manager;
  ASSERT_TRUE(manager.waitReady());
  connect();
  // Looked up and repeated while the service is unknown; the handler hears nothing.
  ASSERT_TRUE(manager.waitFor("lookup " + kService + " unknown"));
  ASSERT_TRUE(manager.waitFor("lookup " + kService + " unknown"));
  EXPECT_EQ(events.count(""), 0u);
  EXPECT_FALSE(client->isConnected(kService));

  ServiceProcess service({kService});
  ASSERT_TRUE(service.started());
  ASSERT_TRUE(manager.waitFor("registered " + kService));
  ASSERT_TRUE(events.waitFor("proxy"));
  EXPECT_EQ(servicePid(*latestProxy()), service.pid());

  // The handler may call its own helper (it runs on the handler queue, which
  // the helper never waits for).
  std::weak_ptr<QMEXPCClientHelper> weak = client;
  Events inner;
  client->connectService(kService, kProtocol, [weak, &inner](const std::optional<RemoteObjectProxy>& proxy) {
    auto helper = weak.lock();
    if (!helper || !proxy) return;
    auto fresh = helper->remoteObjectProxyForService(
        kService, [&inner](const std::string& e) { inner.add("error " + e); });
    if (fresh)
      fresh->send("echo:withReply:", {Value("inside")},
                  [&inner](Message m) { inner.add(m.at(0).stringValue()); });
  });
  ASSERT_TRUE(inner.waitFor("inside"));
  EXPECT_EQ(inner.count("error"), 0u);
}

TEST_F(XpcHelpersTest, KilledServiceFailsPendingCallsAndComesBackWithANewProxy) {
  ServiceManagerProcess manager;
  ASSERT_TRUE(manager.waitReady());
  auto first = std::make_unique<ServiceProcess>(std::vector<std::string>{kService});
  ASSERT_TRUE(first->started());
  connect();
  ASSERT_TRUE(events.waitFor("proxy"));

  Events calls;
  auto proxy = client->remoteObjectProxyForService(
      kService, [&calls](const std::string& e) { calls.add("error " + e); });
  ASSERT_TRUE(proxy);
  for (int i = 0; i < 2; ++i) proxy->send("hang:withReply:", {}, [&calls](Message) { calls.add("reply"); });
  // The hanging calls have arrived once a later call is answered.
  EXPECT_EQ(servicePid(*proxy), first->pid());

  first->kill();
  ASSERT_TRUE(calls.waitFor("error ", 2));
  EXPECT_EQ(calls.count("reply"), 0u);
  ASSERT_TRUE(events.waitFor("nil"));
  // Until the service is back, there is no connection to hand out.
  std::string refusal;
  EXPECT_FALSE(client->remoteObjectProxyForService(kService, [&](const std::string& e) { refusal = e; }));
  EXPECT_EQ(refusal, "Cannot find a connection object for the service '" + kService + "'.");

  ServiceProcess second({kService});
  ASSERT_TRUE(second.started());
  ASSERT_TRUE(events.waitFor("proxy", 2));
  EXPECT_EQ(events.all(), (std::vector<std::string>{"proxy", "nil", "proxy"}));
  EXPECT_EQ(servicePid(*latestProxy()), second.pid());
}

// Reads the stand-in's lines until every one of `wanted` has been seen; the
// lines read on the way are returned.
std::optional<std::vector<std::string>> readUntilAll(ServiceManagerProcess& manager,
                                                     std::vector<std::string> wanted) {
  std::vector<std::string> seen;
  while (!wanted.empty()) {
    auto line = manager.nextLine();
    if (!line) return std::nullopt;
    seen.push_back(*line);
    std::erase(wanted, *line);
  }
  return seen;
}

TEST_F(XpcHelpersTest, RestartedServiceManagerGetsEveryPublishedServiceAgain) {
  const std::string stopped = "com.quarix.test.stopped";
  const std::string other = "com.quarix.test.other";
  // A service's own name may end in "control": only control channels are left out.
  const std::string remote = "com.quarix.test.remotecontrol";
  auto manager = std::make_unique<ServiceManagerProcess>();
  ASSERT_TRUE(manager->waitReady());
  ServiceProcess service({stopped, kService, other, remote});
  ASSERT_TRUE(service.started());
  ASSERT_TRUE(
      readUntilAll(*manager, {"registered " + kService, "registered " + other, "registered " + remote}));
  // Stopping one service leaves the others' re-registration in place.
  ASSERT_TRUE(service.stop(stopped));

  manager->kill();
  manager = std::make_unique<ServiceManagerProcess>();
  ASSERT_TRUE(manager->waitReady());
  auto seen =
      readUntilAll(*manager, {"registered " + kService, "registered " + other, "registered " + remote});
  ASSERT_TRUE(seen);
  for (const auto& line : *seen) {
    EXPECT_NE(line, "registered " + stopped);
    EXPECT_EQ(line.find(".control"), std::string::npos) << line;
  }

  // A registration request is answered by that service alone.
  manager->send("request " + kService);
  seen = readUntilAll(*manager, {"requested " + kService, "registered " + kService});
  ASSERT_TRUE(seen);
  manager->send("request " + other);
  auto next = readUntilAll(*manager, {"requested " + other});
  ASSERT_TRUE(next);
  for (const auto& line : *next) EXPECT_NE(line, "registered " + other) << "registered without a request";

  connect();
  ASSERT_TRUE(events.waitFor("proxy"));
  EXPECT_EQ(servicePid(*latestProxy()), service.pid());
}

TEST_F(XpcHelpersTest, AStatusHandlerMayWaitForItsHelperWhileAnotherReportIsPending) {
  const std::string second = "com.quarix.test.second";
  ServiceManagerProcess manager;
  ASSERT_TRUE(manager.waitReady());
  ServiceProcess service({kService, second});
  ASSERT_TRUE(service.started());

  platform::Mutex latchMutex;
  platform::CondVar latchChanged;
  bool released = false;
  std::weak_ptr<QMEXPCClientHelper> weak = client;
  client->connectService(kService, kProtocol, [&, weak](const std::optional<RemoteObjectProxy>& proxy) {
    if (!proxy) return;
    events.add("first entered");
    {
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      platform::MutexLock lock(latchMutex);
      while (!released && latchChanged.waitUntil(latchMutex, deadline)) {
      }
    }
    // Waits for the helper's task queue while the second report is pending.
    auto helper = weak.lock();
    if (helper && helper->remoteObjectProxyForService(kService, {})) events.add("first got its proxy");
  });
  ASSERT_TRUE(events.waitFor("first entered"));
  client->connectService(second, kProtocol, [&](const std::optional<RemoteObjectProxy>& proxy) {
    if (proxy) events.add("second reported");
  });
  ASSERT_TRUE(manager.waitFor("lookup " + second + " found"));
  // The second record is set up (its confirmation under way) while the first
  // handler still runs. (Had the confirmation waited for the handler queue,
  // this look at the task queue could hang.)
  for (int i = 0; i < 3000 && !client->isConnected(second); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(client->isConnected(second));
  {
    platform::MutexLock lock(latchMutex);
    released = true;
  }
  latchChanged.notifyAll();
  ASSERT_TRUE(events.waitFor("first got its proxy"));
  ASSERT_TRUE(events.waitFor("second reported"));
  client->disconnectService(second);
}

TEST_F(XpcHelpersTest, FileDescriptorPassedWithACallIsReadByTheService) {
  ServiceManagerProcess manager;
  ServiceProcess service({kService});
  ASSERT_TRUE(startAndConnect(manager, service));

  char path[] = "/tmp/xpc-helper-test-XXXXXX";
  UniqueFd fd(::mkstemp(path));
  ::unlink(path);
  const std::string content = "file passed to the service";
  ASSERT_EQ(::write(fd.get(), content.data(), content.size()), static_cast<ssize_t>(content.size()));
  ::lseek(fd.get(), 0, SEEK_SET);
  Message request;
  request.arguments.push_back(request.addFileDescriptor(std::move(fd)));

  Events answer;
  std::string read;
  auto proxy =
      client->remoteObjectProxyForService(kService, [&](const std::string& e) { answer.add("error " + e); });
  ASSERT_TRUE(proxy);
  proxy->send("read:withReply:", std::move(request), [&](Message reply) {
    read = reply.at(0).stringValue();
    answer.add("read");
  });
  ASSERT_TRUE(answer.waitFor("read"));
  EXPECT_EQ(read, content);
}

TEST_F(XpcHelpersTest, ConnectingAgainReplacesTheRecordWithoutResettingIt) {
  ServiceManagerProcess manager;
  ServiceProcess service({kService});
  ASSERT_TRUE(startAndConnect(manager, service));
  connect();
  ASSERT_TRUE(events.waitFor("proxy", 2));
  // The replaced connections were closed quietly; the new ones work.
  EXPECT_EQ(servicePid(*latestProxy()), service.pid());
  EXPECT_EQ(events.count("nil"), 0u);

  service.kill();
  ASSERT_TRUE(events.waitFor("nil"));
  // Looked up again after the pause; still exactly one nil for one break.
  ASSERT_TRUE(manager.waitFor("lookup " + kService + " unknown"));
  EXPECT_EQ(events.count("nil"), 1u);
}

TEST_F(XpcHelpersTest, DisconnectClosesWithoutTellingTheHandler) {
  ServiceManagerProcess manager;
  ServiceProcess service({kService});
  ASSERT_TRUE(startAndConnect(manager, service));
  client->disconnectService(kService);
  EXPECT_FALSE(client->isConnected(kService));
  std::string refusal;
  EXPECT_FALSE(client->remoteObjectProxyForService(kService, [&](const std::string& e) { refusal = e; }));
  EXPECT_FALSE(refusal.empty());
  // A status report queued before the disconnect has run by now.
  client->statusHandlerQueue().sync([] {});
  EXPECT_EQ(events.all(), std::vector<std::string>{"proxy"});
}

TEST_F(XpcHelpersTest, ServiceManagerRefusesAServiceThatFailsTheCallerCheck) {
  ServiceManagerProcess manager;
  ASSERT_TRUE(manager.waitReady());
  ServiceProcess service({kService}, XPC_HELPER_PEER_UNSIGNED);
  ASSERT_TRUE(service.started());
  const std::string refusal = "refused " + kService + " The caller (pid: " + std::to_string(service.pid()) +
                              ") is not allowed to use the service manager.";
  ASSERT_TRUE(manager.waitFor(refusal));
  // Repeated after the retry delay, refused again.
  ASSERT_TRUE(manager.waitFor(refusal));
}

// A process that ends while its helper is still starting services (and
// adding its notification observers) ends cleanly: nothing the helper's
// queue still uses is destroyed under it. Many rounds, since the helper's
// work and the exit race.
TEST_F(XpcHelpersTest, AProcessEndingWhileItsHelperStartsServicesExitsCleanly) {
  ServiceManagerProcess manager;
  ASSERT_TRUE(manager.waitReady());
  for (int round = 0; round < 30; ++round) {
    ServiceProcess service({});
    ASSERT_TRUE(service.started());
    service.send("busy quit");
    const auto status = service.waitForExit();
    ASSERT_TRUE(status) << round;
    ASSERT_TRUE(status->success()) << round << " code " << status->code << " signal " << status->signal;
  }
}

// The broker on its own, against the stand-in.
struct BrokerAnswer {
  Events events;
  std::optional<std::string> error;
  std::optional<Endpoint> listener;
  std::optional<Endpoint> control;
};

void post(BrokerAnswer& answer, const std::string& name) {
  QMEServiceManagerXPCBroker broker;
  broker.postListenerEndpoint(Endpoint(anonymousListenerDirectory() / "0000000000000001"), std::nullopt, name,
                              [&answer](const std::optional<std::string>& error) {
                                answer.error = error;
                                answer.events.add("posted");
                              });
  ASSERT_TRUE(answer.events.waitFor("posted"));
}

void lookUp(BrokerAnswer& answer, const std::string& name) {
  QMEServiceManagerXPCBroker broker;
  broker.requestListenerEndpointForService(
      name, [&answer](const std::optional<Endpoint>& listener, const std::optional<Endpoint>& control,
                      const std::optional<std::string>& error) {
        answer.listener = listener;
        answer.control = control;
        answer.error = error;
        answer.events.add("answered");
      });
  ASSERT_TRUE(answer.events.waitFor("answered"));
}

TEST(XpcBrokerTest, WithoutAServiceManagerBothRequestsNameTheSignatureMessage) {
  testkit::SandboxRoot root;
  const std::string prefix = "Remote proxy error for selector 'signatureWithReply:': ";
  BrokerAnswer posted;
  post(posted, kService);
  ASSERT_TRUE(posted.error);
  EXPECT_EQ(posted.error->rfind(prefix, 0), 0u) << *posted.error;
  EXPECT_GT(posted.error->size(), prefix.size());
  BrokerAnswer looked;
  lookUp(looked, kService);
  EXPECT_FALSE(looked.listener);
  EXPECT_FALSE(looked.control);
  ASSERT_TRUE(looked.error);
  EXPECT_EQ(*looked.error, *posted.error);
}

TEST(XpcBrokerTest, AWrongSignatureEndsTheExchangeWithThePeersPid) {
  testkit::SandboxRoot root;
  ServiceManagerProcess manager({"--bad-signature"});
  ASSERT_TRUE(manager.waitReady());
  const std::string text =
      "Incorrect signature received from the ServiceManager (pid: " + std::to_string(manager.pid()) + ").";
  BrokerAnswer posted;
  post(posted, kService);
  EXPECT_EQ(posted.error, text);
  BrokerAnswer looked;
  lookUp(looked, kService);
  EXPECT_EQ(looked.error, text);
  EXPECT_FALSE(looked.listener);
}

TEST(XpcBrokerTest, RegistrationAndLookupPassTheManagersAnswersOn) {
  testkit::SandboxRoot root;
  ServiceManagerProcess manager;
  ASSERT_TRUE(manager.waitReady());
  BrokerAnswer unknown;
  lookUp(unknown, "com.quarix.test.unknown");
  EXPECT_FALSE(unknown.listener);
  EXPECT_EQ(unknown.error, "No endpoint is registered for the service 'com.quarix.test.unknown'.");

  BrokerAnswer posted;
  post(posted, kService);
  EXPECT_EQ(posted.error, std::nullopt);
  BrokerAnswer looked;
  lookUp(looked, kService);
  EXPECT_EQ(looked.error, std::nullopt);
  ASSERT_TRUE(looked.listener);
  EXPECT_EQ(looked.listener->path().filename(), "0000000000000001");
  EXPECT_FALSE(looked.control);  // registered without one; the client helper treats that as a failure

  // One connection per request, each closed once answered.
  std::size_t connected = 0;
  for (std::size_t closed = 0; closed < 3;) {
    auto line = manager.nextLine();
    ASSERT_TRUE(line);
    if (*line == "connected") ++connected;
    if (*line == "disconnected") ++closed;
  }
  EXPECT_EQ(connected, 3u);
}

}  // namespace
