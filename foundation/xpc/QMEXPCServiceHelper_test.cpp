/*
 * Drives the service and client helpers inside the test process, both against bare endpoints and
 * against a service manager process whose output lines are read back. The fixture's helper runs on
 * a manual clock, so its retries come due when a test advances time, while waits for answers use
 * real time. Replies and status reports arrive on other threads; tests wait on a condition
 * variable or poll, and drain a helper's serial queues before checking that nothing more came.
 * Where a test expects the manager's lines, it waits for the manager to be ready before starting
 * or connecting anything.
 */
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/xpc/QMEXPCClientHelper.h"
#include "foundation/xpc/QMEXPCServiceHelper.h"
#include "platform/core/Mutex.h"
#include "platform/runloop/ManualClock.h"
#include "platform/xpc/TestEvents.h"
#include "testing/servicemanager/ServiceManagerProcess.h"
#include "testing/testkit/SandboxRoot.h"

using namespace platform;
using namespace platform::xpc;
using namespace std::chrono_literals;
using foundation::QMEXPCClientHelper;
using foundation::QMEXPCServiceHelper;
using runlooptest::ManualClock;
using servicemanager::ServiceManagerProcess;

namespace {

const std::string kName = "com.quarix.onaccessstatus";

// One answer (or error) of one call, waited for with a generous limit.
struct Answer {
  platform::Mutex mutex;
  platform::CondVar done;
  std::optional<Message> reply QX_GUARDED_BY(mutex);
  std::optional<Error> error QX_GUARDED_BY(mutex);

  bool wait() {
    // The deadline is fixed once, before the loop, so repeated wakeups share the same 30 seconds
    // instead of each starting a new wait.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    platform::MutexLock lock(mutex);
    while (!reply && !error) {
      if (!done.waitUntil(mutex, deadline)) break;
    }
    // Evaluated again after a timeout, still under the lock, so an answer that arrived just at the
    // deadline counts.
    return reply || error;
  }
  // The reply's first argument, when a reply came.
  std::optional<Value> replied() {
    platform::MutexLock lock(mutex);
    // An empty result means that no reply is stored: either the call failed or nothing has come
    // yet. Call wait() first to tell these apart.
    if (!reply) return std::nullopt;
    return reply->at(0);
  }
  std::optional<Error> failed() {
    platform::MutexLock lock(mutex);
    return error;
  }
};

// Calls `selector` over a new connection to `endpoint`; the answer or the error.
std::shared_ptr<Answer> call(const Endpoint& endpoint, const std::string& selector) {
  // Shared, because call() returns before the outcome is known: the two handlers and the caller
  // each hold it, and whichever lets go last frees it.
  auto answer = std::make_shared<Answer>();
  auto connection = Connection::createWithEndpoint(endpoint);
  connection->resume();
  // Both handlers capture the connection, since the local variable ends with call() and the
  // exchange still needs it. Whichever handler runs stores its outcome, wakes the waiter and
  // closes the connection.
  auto proxy = connection->remoteObjectProxyWithErrorHandler([answer, connection](const Error& error) {
    platform::MutexLock lock(answer->mutex);
    answer->error = error;
    answer->done.notifyAll();
    connection->invalidate();
  });
  proxy.send(selector, {}, [answer, connection](Message reply) {
    platform::MutexLock lock(answer->mutex);
    answer->reply = std::move(reply);
    answer->done.notifyAll();
    connection->invalidate();
  });
  return answer;
}

class ServiceHelperTest : public ::testing::Test {
 protected:
  // Work still queued (a stop) finishes before the helper goes, so nothing
  // of it runs on while the process ends.
  void TearDown() override {
    // The empty task works as a barrier: a serial queue runs tasks in order, so sync returns only
    // once everything queued earlier has run.
    helper->taskQueue().sync([] {});
  }

  // Declared first, so the sandbox exists before the helper is created and is removed after the
  // helper is gone. Members are destroyed in reverse order.
  testkit::SandboxRoot root;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<QMEXPCServiceHelper> helper = QMEXPCServiceHelper::create(clock);
  std::function<bool(const std::shared_ptr<Connection>&)> accept = [](const std::shared_ptr<Connection>& c) {
    // The connection is accepted but exports no object, so calls on it fail with an error. Tests
    // use this to tell an accepted connection from a refused one.
    c->setExportedObject(nullptr);
    c->resume();
    return true;
  };
};

TEST_F(ServiceHelperTest, ControlChannelAnswersYesWhateverTheServiceState) {
  bool answered = false;
  helper->statusWithReply([&](bool status) { answered = status; });
  // Checked with no wait in between, so the reply has to run before statusWithReply returns.
  EXPECT_TRUE(answered);
  EXPECT_EQ(helper->retryDelay(), 30u);

  helper->startService(kName, accept);
  // Asked for straight after startService with no sync between them, so this also relies on the
  // lookup seeing the start that was just requested.
  const auto control = helper->endpointForService(QMEXPCServiceHelper::controlNameForService(kName));
  ASSERT_TRUE(control);
  auto answer = call(*control, "statusWithReply:");
  ASSERT_TRUE(answer->wait());
  const auto reply = answer->replied();
  // Since wait() returned true, a missing reply means an error is stored, and its description can
  // be printed.
  ASSERT_TRUE(reply) << answer->failed()->description;
  EXPECT_EQ(*reply, Value(true));
  // Not registered: no service manager ran.
  EXPECT_FALSE(helper->isRegistered(kName));
  helper->stopService(kName);
}

TEST_F(ServiceHelperTest, StartingANameAgainReplacesItsRecordsAndTheOldListenerTakesNoConnections) {
  helper->startService(kName, accept);
  const auto first = helper->endpointForService(kName);
  helper->startService(kName, accept);
  const auto second = helper->endpointForService(kName);
  ASSERT_TRUE(first && second);
  EXPECT_NE(*first, *second);
  // Two starts leave two records, not four: the name and its control channel. The comparison is
  // exact, so order matters too.
  EXPECT_EQ(helper->recordNames(), (std::vector<std::string>{kName, kName + ".control"}));

  auto refused = call(*first, "anything:");
  ASSERT_TRUE(refused->wait());
  EXPECT_TRUE(refused->failed());
  // The new one accepts (the handler exports nothing, so the call itself fails).
  auto accepted = call(*second, "anything:");
  ASSERT_TRUE(accepted->wait());
  const auto error = accepted->failed();
  ASSERT_TRUE(error);
  // The text matters: a refused connection would also give an error, but only an accepted one gets
  // as far as finding nothing served.
  EXPECT_NE(error->description.find("is not served"), std::string::npos) << error->description;
}

// A shut-down helper waits for what its queue is doing, then holds no
// service and starts none.
TEST_F(ServiceHelperTest, ShutdownStopsEveryServiceAndNoneStartsAfterIt) {
  helper->startService(kName, accept);
  helper->startService("com.quarix.other", accept);
  helper->shutdown();
  EXPECT_TRUE(helper->recordNames().empty());
  helper->startService(kName, accept);
  EXPECT_TRUE(helper->recordNames().empty());
  EXPECT_FALSE(helper->endpointForService(kName));
}

TEST_F(ServiceHelperTest, StoppingOneServiceLeavesTheOthers) {
  const std::string other = "com.quarix.xpc.name.scannerservice";
  helper->startService(kName, accept);
  helper->startService(other, accept);
  // Stopping a name that was never started must leave the existing records untouched.
  helper->stopService("com.quarix.never.started");
  helper->stopService(kName);
  EXPECT_EQ(helper->recordNames(), (std::vector<std::string>{other, other + ".control"}));
  helper->stopService(other);
  EXPECT_TRUE(helper->recordNames().empty());
}

// Polls the stand-in's output while moving the manual clock on, so a timer
// armed at any moment fires: the lines of `count` further requests of `prefix`.
bool advanceUntil(ServiceManagerProcess& manager, ManualClock& clock, std::chrono::seconds step,
                  const std::string& prefix, int count, std::vector<std::string>& seen) {
  // Bounds the real time: 200 rounds of at most 300 ms come to about 60 seconds. Each line read
  // also uses up a round, matching or not.
  for (int rounds = 0; rounds < 200 && count > 0; ++rounds) {
    auto line = manager.nextLine(300ms);
    if (!line) {
      // Time moves only after a silent 300 ms, so the helper has had a chance to arm its next
      // timer. One armed later is caught by a later step.
      clock.advance(step);
      continue;
    }
    seen.push_back(*line);
    // Tests whether the line starts with the prefix. Other lines are kept in `seen` without being
    // counted, and lines after the last match stay unread.
    if (line->rfind(prefix, 0) == 0) --count;
  }
  return count == 0;
}

TEST_F(ServiceHelperTest, ARefusedPostIsRepeatedUntilTheServiceManagerAcceptsIt) {
  ServiceManagerProcess manager({"--refuse-registrations", "2"});
  ASSERT_TRUE(manager.waitReady());
  helper->startService(kName, accept);
  std::vector<std::string> seen;
  // With two refusals the expected course is: refused, 30 s step, refused, 30 s step, registered.
  // The step equals the helper's retry delay, so one step is enough for each retry.
  ASSERT_TRUE(advanceUntil(manager, *clock, 30s, "registered " + kName, 1, seen));
  EXPECT_EQ(std::count(seen.begin(), seen.end(),
                       "refused " + kName + " The service manager is not ready to register services."),
            2);
  // The manager's answer reaches the helper after its line was printed.
  bool registered = false;
  // The condition also assigns `registered`, so the loop ends on the first true answer or after
  // about 30 seconds of real time.
  for (int i = 0; i < 3000 && !(registered = helper->isRegistered(kName)); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(registered);
  helper->stopService(kName);
}

TEST_F(ServiceHelperTest, AStoppedServiceIsNotPostedByARetryScheduledBeforeTheStop) {
  // Only one refusal, so a retry that wrongly survived the stop would be accepted and show up as a
  // "registered" line.
  ServiceManagerProcess manager({"--refuse-registrations", "1"});
  ASSERT_TRUE(manager.waitReady());
  helper->startService(kName, accept);
  ASSERT_TRUE(
      manager.waitFor("refused " + kName + " The service manager is not ready to register services."));
  helper->stopService(kName);
  // The stop must have run on the queue before the clock moves; otherwise a retry could fire ahead
  // of it.
  helper->taskQueue().sync([] {});
  // Time passes well beyond the retry delay: the listener that is gone is never registered.
  for (int round = 0; round < 5; ++round) {
    clock->advance(30s);
    // The wait in real time lets a wrong post reach the manager and be printed. Other lines are
    // allowed.
    if (auto line = manager.nextLine(300ms)) {
      EXPECT_NE(line->rfind("registered", 0), 0u) << *line;
    }
  }
}

class Echo : public ExportedObject {
 public:
  void invoke(Invocation invocation, Reply reply) override {
    // Answers with the call's own arguments whatever the selector is.
    reply.send(Message(invocation.message.arguments));
  }
};

// Client and service in this process, through the stand-in: the test can
// break the service side of any connection it accepted.
TEST_F(ServiceHelperTest, ABreakOfReplacedConnectionsLeavesTheNewOnesAlone) {
  const auto protocol = Interface::withProtocol("EchoProtocol", {"echo:withReply:"});
  ServiceManagerProcess manager;
  ASSERT_TRUE(manager.waitReady());
  platform::Mutex acceptedMutex;
  std::vector<std::shared_ptr<Connection>> accepted;
  auto service = QMEXPCServiceHelper::create();
  // The handler captures this test's locals by reference, so the service is stopped and its queue
  // drained at the end, while they still exist.
  service->startService(kName, [&](const std::shared_ptr<Connection>& connection) {
    connection->setExportedInterface(protocol);
    connection->setExportedObject(std::make_shared<Echo>());
    connection->resume();
    platform::MutexLock lock(acceptedMutex);
    accepted.push_back(connection);
    return true;
  });
  // Waiting for the registration lets the client's first lookup find the service instead of having
  // to repeat it after a delay.
  ASSERT_TRUE(manager.waitFor("registered " + kName));

  auto client = QMEXPCClientHelper::create();
  platform::Mutex eventsMutex;
  std::vector<std::string> events;
  std::optional<RemoteObjectProxy> latest;
  auto handler = [&](const std::optional<RemoteObjectProxy>& proxy) {
    platform::MutexLock lock(eventsMutex);
    events.push_back(proxy ? "proxy" : "nil");
    latest = proxy;
  };
  auto reports = [&] {
    platform::MutexLock lock(eventsMutex);
    // Returns a copy made under the lock, so callers can compare it while the handler goes on
    // adding reports.
    return events;
  };
  auto waitForReports = [&](std::size_t n) {
    for (int i = 0; i < 3000 && reports().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return reports().size() >= n;
  };
  client->connectService(kName, protocol, handler);
  ASSERT_TRUE(waitForReports(1));
  client->connectService(kName, protocol, handler);
  ASSERT_TRUE(waitForReports(2));

  // The service ends the first (replaced) connection. Its listener may still
  // be deciding on the second one: the reports come through the control channel.
  auto acceptedCount = [&] {
    platform::MutexLock lock(acceptedMutex);
    return accepted.size();
  };
  for (int i = 0; i < 3000 && acceptedCount() < 2; ++i) std::this_thread::sleep_for(10ms);
  std::shared_ptr<Connection> first;
  {
    platform::MutexLock lock(acceptedMutex);
    // Exactly two, in the order they were accepted, so the front one belongs to the first
    // connectService call.
    ASSERT_EQ(accepted.size(), 2u);
    first = accepted.front();
  }
  first->invalidate();
  // Give a wrong reset every chance to show, then check none came.
  for (int i = 0; i < 50 && reports().size() == 2; ++i) std::this_thread::sleep_for(20ms);
  // The task queue is drained first, because work on it can still put a report on the handler
  // queue. In the reverse order such a report could be missed.
  client->taskQueue().sync([] {});
  client->statusHandlerQueue().sync([] {});
  EXPECT_EQ(reports(), (std::vector<std::string>{"proxy", "proxy"}));

  Answer answer;
  std::optional<RemoteObjectProxy> proxy;
  {
    platform::MutexLock lock(eventsMutex);
    // Copied out so that the send happens without holding the mutex the status handler needs.
    proxy = latest;
  }
  ASSERT_TRUE(proxy);
  proxy->send("echo:withReply:", {Value("still here")}, [&answer](Message reply) {
    platform::MutexLock lock(answer.mutex);
    answer.reply = std::move(reply);
    answer.done.notifyAll();
  });
  // Only a reply is recorded here; if the call failed, the wait would run out its limit and the
  // test would fail.
  ASSERT_TRUE(answer.wait());
  EXPECT_EQ(answer.replied()->stringValue(), "still here");

  // The client goes first and its handler queue is drained, so that stopping the service is not
  // reported to a handler using this test's locals.
  client->disconnectService(kName);
  client->statusHandlerQueue().sync([] {});
  service->stopService(kName);
  service->taskQueue().sync([] {});
}

// Serves one object on every connection of a listener.
class Exporting : public ListenerDelegate {
 public:
  explicit Exporting(std::shared_ptr<ExportedObject> object) : object_(std::move(object)) {}
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    // All connections share the one object, so it must not keep state that belongs to a single
    // connection.
    connection->setExportedObject(object_);
    connection->resume();
    return true;
  }

 private:
  std::shared_ptr<ExportedObject> object_;
};

class FixedStatus : public ExportedObject {
 public:
  explicit FixedStatus(bool status) : status_(status) {}
  // The selector is ignored, so the fixed answer is given to any call on the control channel.
  void invoke(Invocation, Reply reply) override { reply.send({Value(status_)}); }

 private:
  bool status_;
};

// A service registered by hand with a control channel that answers NO or YES:
// either answer confirms the connection.
TEST(ClientHelperStatusTest, AnyAnswerOfTheControlChannelConfirmsTheConnection) {
  testkit::SandboxRoot root;
  ServiceManagerProcess manager;
  ASSERT_TRUE(manager.waitReady());
  for (const bool status : {false, true}) {
    SCOPED_TRACE(status ? "YES" : "NO");
    const std::string name = std::string("com.quarix.test.status.") + (status ? "yes" : "no");
    auto serviceDelegate = std::make_shared<Exporting>(std::make_shared<Echo>());
    auto controlDelegate = std::make_shared<Exporting>(std::make_shared<FixedStatus>(status));
    auto service = Listener::anonymousListener();
    auto control = Listener::anonymousListener();
    ASSERT_TRUE(service && control);
    service->setDelegate(serviceDelegate);
    control->setDelegate(controlDelegate);
    // Both listeners run before their endpoints are posted, so a client that looks them up finds
    // them listening.
    service->resume();
    control->resume();

    xpctest::Events events;
    // The broker is a temporary that is gone at the end of this statement, so its answer has to
    // arrive without it.
    foundation::QMEServiceManagerXPCBroker().postListenerEndpoint(
        service->endpoint(), control->endpoint(), name, [&events](const std::optional<std::string>& error) {
          events.add(error ? "post failed " + *error : "posted");
        });
    // "post" matches both outcomes, so a failed post ends the wait at once and the next check
    // shows its text.
    ASSERT_TRUE(events.waitFor("post"));
    ASSERT_EQ(events.all().front(), "posted");

    auto client = QMEXPCClientHelper::create();
    client->connectService(name, Interface::withProtocol("EchoProtocol", {"echo:withReply:"}),
                           [&events](const std::optional<RemoteObjectProxy>& proxy) {
                             if (!proxy) {
                               events.add("nil");
                               return;
                             }
                             events.add("proxy");
                             proxy->send("echo:withReply:", {Value("confirmed")}, [&events](Message reply) {
                               events.add("echo " + reply.at(0).stringValue());
                             });
                           });
    ASSERT_TRUE(events.waitFor("echo confirmed"));
    client->disconnectService(name);
    client->statusHandlerQueue().sync([] {});
    // The counts are taken after the handler queue is drained. One proxy and no nil must hold for
    // NO as well as YES.
    EXPECT_EQ(events.count("proxy"), 1u);
    EXPECT_EQ(events.count("nil"), 0u);
    // The client is dropped before the listeners close, so their end cannot reach it as a broken
    // connection.
    client.reset();
    service->invalidate();
    control->invalidate();
  }
}

TEST(ClientHelperClockTest, AFailedLookupIsRepeatedAfterTheRetryDelay) {
  testkit::SandboxRoot root;
  ServiceManagerProcess manager;
  ASSERT_TRUE(manager.waitReady());
  auto clock = std::make_shared<ManualClock>();
  auto client = QMEXPCClientHelper::create(clock);
  EXPECT_EQ(client->retryDelay(), 10u);
  EXPECT_EQ(client->reconnectDelay(), 1u);
  // A plain int is enough: it is changed on the handler queue and read only after that queue has
  // been drained.
  int reports = 0;
  client->connectService(kName, Interface::withProtocol("P", {}),
                         [&reports](const std::optional<RemoteObjectProxy>&) { ++reports; });
  std::vector<std::string> seen;
  // Three lookups mean the first one and two repeats. The 10 s step equals the retry delay, so
  // each silent round makes one repeat due.
  ASSERT_TRUE(advanceUntil(manager, *clock, 10s, "lookup " + kName + " unknown", 3, seen));
  client->statusHandlerQueue().sync([] {});
  // Failed lookups are not reported at all, not even as an empty proxy.
  EXPECT_EQ(reports, 0);
  client->disconnectService(kName);
}

}  // namespace
