/*
 * Runs connections against real peers: a helper process started through Peer, or a listener inside
 * the test process. Handlers turn what happens into short strings in an Events log; a test waits
 * for the entry it needs and then counts entries to show that nothing came twice or by the wrong
 * route. The handlers hold references to the log and run on the connection's queue, so a
 * connection has to be finished before its log goes away.
 */
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/ipc/Payload.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/system/Spawn.h"
#include "platform/xpc/Listener.h"
#include "platform/xpc/TestEvents.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

using namespace platform;
using namespace platform::xpc;
using namespace std::chrono_literals;

namespace {

using xpctest::Events;

// Owns one helper process, which takes its role from the arguments and reports on stdout line by
// line. Reading a line consumes it, so the calls must follow the order in which the helper prints.
class Peer {
 public:
  explicit Peer(std::vector<std::string> arguments) {
    SpawnOptions options;
    options.path = XPC_TEST_PEER;
    options.arguments = std::move(arguments);
    options.pipeStdin = true;
    options.pipeStdout = true;
    child_ = ChildProcess::spawn(options);
  }
  // Asks the helper to leave and waits up to ten seconds before killing it, so a stuck helper
  // cannot outlive the test. One that was already killed is skipped.
  ~Peer() {
    if (child_ && child_->running()) {
      child_->writeStdin("quit\n");
      if (!child_->wait(10s)) child_->kill(SIGKILL);
    }
  }
  std::optional<std::string> line() { return child_ ? child_->readStdoutLine(30s) : std::nullopt; }
  // Expects "endpoint " followed by a path; the prefix has nine characters, hence substr(9).
  // Another line, or none, gives an empty endpoint. The helper's line is used up, so call this
  // once.
  Endpoint endpoint() {
    auto text = line();
    if (!text || text->rfind("endpoint ", 0) != 0) return {};
    return Endpoint(text->substr(9));
  }
  void kill() {
    child_->kill(SIGKILL);
    // Waits for the process to end, so its sockets are closed when the test goes on.
    child_->wait(10s);
  }
  pid_t pid() const { return child_->pid(); }

 private:
  std::optional<ChildProcess> child_;
};

// Sets the handlers before resume, because resume itself may fail to connect and start the
// invalidation.
std::shared_ptr<Connection> connectTo(const Endpoint& endpoint, Events& events) {
  auto connection = Connection::createWithEndpoint(endpoint);
  connection->setInterruptionHandler([&events] { events.add("interrupted"); });
  connection->setInvalidationHandler([&events] { events.add("invalidated"); });
  connection->resume();
  return connection;
}

// Invalidation finishes on the connection's queue; handlers that record into
// a test's events must have run before the test ends.
void invalidateAndWait(const std::shared_ptr<Connection>& connection, Events& events) {
  // Counts first, so an invalidation recorded earlier cannot satisfy the wait.
  const auto before = events.count("invalidated");
  connection->invalidate();
  ASSERT_TRUE(events.waitFor("invalidated", before + 1));
}

// Writes entries such as "error 4099 The connection to ...", so a test can look for errors in
// general or for one code.
ErrorHandler recordError(Events& events) {
  return [&events](const Error& error) {
    events.add("error " + std::to_string(error.code) + " " + error.description);
  };
}

// The file has no name after unlink and lives only through its descriptor. The offset is set back
// to 0 because it travels with a passed descriptor; a reader would otherwise start at the end and
// get nothing.
UniqueFd fileHolding(const std::string& text) {
  char path[] = "/tmp/xpc-test-XXXXXX";
  UniqueFd fd(::mkstemp(path));
  ::unlink(path);
  EXPECT_EQ(::write(fd.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

// The log is a member, so it outlives the locals of a test body, including the connection and its
// proxies.
class XpcConnectionTest : public ::testing::Test {
 protected:
  testkit::SandboxRoot root;
  Events events;
};

TEST_F(XpcConnectionTest, CallsToAnotherProcessAreAnsweredOnceOnTheConnectionQueue) {
  Peer peer({"listen"});
  auto connection = connectTo(peer.endpoint(), events);
  auto proxy = connection->remoteObjectProxyWithErrorHandler(recordError(events));
  std::vector<Value> received;
  // Mixes a null between other values, a nested container, a number, a boolean and bytes, so that
  // a lost position or type shows in the comparison.
  const std::vector<Value> arguments{Value("text"), Value(),
                                     Value(Dictionary{{"k", Value(Array{Value(1), Value(true)})}}),
                                     Value(Data{0, 1})};
  proxy.send("echo:withReply:", Message(arguments), [&](Message reply) {
    received = reply.arguments;
    events.add("reply");
  });
  ASSERT_TRUE(events.waitFor("reply"));
  EXPECT_EQ(received, arguments);  // nil keeps its place
  // The test process reads the helper's pid from the socket, so it must match the process that was
  // started.
  EXPECT_EQ(connection->processIdentifier(), peer.pid());
  // Invalidation finishes on the serial queue, behind what was already waiting there, so the
  // counts below would also show a second reply.
  invalidateAndWait(connection, events);
  EXPECT_EQ(events.count("reply"), 1u);
  EXPECT_EQ(events.count("error"), 0u);
}

// Sends one call before resume and 240 from six threads after it. Each call carries its own text,
// such as "3.17", and its handler compares the reply with that text, so answers swapped between
// sequence numbers would show as mismatched.
TEST_F(XpcConnectionTest, CallsFromManyThreadsAreEachAnsweredOnceAndHeldUntilResume) {
  Peer peer({"listen"});
  auto connection = Connection::createWithEndpoint(peer.endpoint());
  connection->setInvalidationHandler([this] { events.add("invalidated"); });
  auto proxy = connection->remoteObjectProxyWithErrorHandler(recordError(events));
  // Sent before resume: held, then delivered.
  proxy.send("echo:withReply:", {Value("early")},
             [this](Message m) { events.add("reply " + m.at(0).stringValue()); });
  connection->resume();
  constexpr int kThreads = 6, kCalls = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Captured by value below, since the handler runs after this loop step has ended.
        const auto text = std::to_string(t) + "." + std::to_string(i);
        proxy.send("echo:withReply:", {Value(text)}, [this, text](Message m) {
          events.add(m.at(0).stringValue() == text ? "reply matched" : "reply mismatched");
        });
      }
    });
  // Joining only shows that the calls were sent; their replies are still arriving on the queue.
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(events.waitFor("reply matched", kThreads * kCalls));
  ASSERT_TRUE(events.waitFor("reply early"));
  invalidateAndWait(connection, events);
  EXPECT_EQ(events.count("reply matched"), static_cast<std::size_t>(kThreads * kCalls));
  EXPECT_EQ(events.count("reply mismatched"), 0u);
  EXPECT_EQ(events.count("error"), 0u);
}

TEST_F(XpcConnectionTest, FileDescriptorsTravelBothWays) {
  Peer peer({"listen"});
  auto connection = connectTo(peer.endpoint(), events);
  auto proxy = connection->remoteObjectProxyWithErrorHandler(recordError(events));

  Message request;
  request.arguments.push_back(Value("before"));
  // The marker goes in front, so the helper finds it as argument 0 and "before" as argument 1. The
  // descriptor itself is kept in the message beside the arguments.
  request.arguments.insert(request.arguments.begin(), request.addFileDescriptor(fileHolding("file content")));
  std::string readThere;
  proxy.send("read:withReply:", std::move(request), [&](Message reply) {
    readThere = reply.at(0).stringValue();
    events.add("read");
  });

  std::string readHere;
  proxy.send("open:withReply:", {Value("from the peer")}, [&](Message reply) {
    // Moves the descriptor out of the reply, so it is closed when this handler returns.
    auto fd = reply.takeFileDescriptor(reply.at(0));
    char buffer[64] = {};
    // A failed read returns -1; the max turns it into an empty string, where the cast would make a
    // huge length.
    if (fd)
      readHere.assign(buffer,
                      static_cast<size_t>(std::max<ssize_t>(0, ::read(fd.get(), buffer, sizeof buffer))));
    events.add("opened");
  });
  ASSERT_TRUE(events.waitFor("read"));
  ASSERT_TRUE(events.waitFor("opened"));
  EXPECT_EQ(readThere, "file content");
  EXPECT_EQ(readHere, "from the peer");
  invalidateAndWait(connection, events);
}

// Kills the helper while calls are waiting for an answer. An endpoint cannot be reached again, so
// the loss must fail the calls and invalidate, without an interruption.
TEST_F(XpcConnectionTest, PeerLossFailsEveryPendingCallThenInvalidatesOnce) {
  Peer peer({"listen"});
  auto connection = connectTo(peer.endpoint(), events);
  auto proxy = connection->remoteObjectProxyWithErrorHandler(recordError(events));
  auto plain = connection->remoteObjectProxy();
  for (int i = 0; i < 3; ++i) proxy.send("hang:withReply:", {}, [&](Message) { events.add("reply"); });
  // The fourth waiting call has no error handler, so its failure is dropped: four calls fail, but
  // three errors are counted.
  plain.send("hang:withReply:", {}, [&](Message) { events.add("reply"); });
  // The calls have arrived once an answered call that was sent after them returns.
  proxy.send("echo:withReply:", {Value(1)}, [&](Message) { events.add("echo"); });
  ASSERT_TRUE(events.waitFor("echo"));

  peer.kill();
  ASSERT_TRUE(events.waitFor("invalidated"));
  EXPECT_EQ(events.count("error 4099"), 3u);
  EXPECT_EQ(events.count("reply"), 0u);
  EXPECT_EQ(events.count("interrupted"), 0u);
  // Handlers run before the connection's invalidation.
  EXPECT_EQ(events.all().back(), "invalidated");

  // Sent after the end, this call is refused in send with the same code, which brings the count
  // from three to four.
  proxy.send("echo:withReply:", {Value(2)}, [&](Message) { events.add("reply"); });
  ASSERT_TRUE(events.waitFor("error 4099", 4));
  connection->invalidate();  // a second invalidation changes nothing
  EXPECT_EQ(events.count("invalidated"), 1u);
  EXPECT_EQ(events.count("reply"), 0u);
}

// Covers two ways to fail with one code. "missing" is in the local interface, travels to the
// helper and comes back as an exception; "elsewhere" is stopped in send and never leaves the
// process.
TEST_F(XpcConnectionTest, UnansweredOrUnknownCallsFailThroughTheErrorHandler) {
  Peer peer({"listen"});
  auto connection = connectTo(peer.endpoint(), events);
  connection->setRemoteObjectInterface(
      Interface::withProtocol("TestProtocol", {"echo:withReply:", "missing:withReply:"}));
  auto proxy = connection->remoteObjectProxyWithErrorHandler(recordError(events));
  proxy.send("missing:withReply:", {}, [&](Message) { events.add("reply"); });    // not served there
  proxy.send("elsewhere:withReply:", {}, [&](Message) { events.add("reply"); });  // not in our interface
  ASSERT_TRUE(events.waitFor("error 4101", 2));
  EXPECT_EQ(events.count("reply"), 0u);
  // The two errors may arrive in either order, so the entries are joined and searched as one text.
  std::string all;
  for (const auto& e : events.all()) all += e + "\n";
  EXPECT_NE(all.find("'missing:withReply:' is not served"), std::string::npos) << all;
  EXPECT_NE(all.find("'elsewhere:withReply:' is not part of the remote interface"), std::string::npos) << all;
  invalidateAndWait(connection, events);
}

// In-process listener side: the delegate decides, the exported object answers.
class Echo : public ExportedObject {
 public:
  explicit Echo(Events& events) : events_(events) {}
  // Answers twice on purpose: the second send must be swallowed by the reply's sent flag.
  void invoke(Invocation invocation, Reply reply) override {
    events_.add("served " + invocation.selector);
    if (invocation.selector == "drop:withReply:") return;  // the last copy of the reply goes unanswered
    reply.send(Message(invocation.message.arguments));
    reply.send({Value("second answer is ignored")});
  }

 private:
  Events& events_;
};

// Records the peer's pid, uid and gid, then refuses or serves. These are known before resume,
// since an accepted connection reads them from its socket when it is created.
class Decider : public ListenerDelegate {
 public:
  Decider(Events& events, bool accept) : events_(events), accept_(accept) {}
  bool shouldAcceptNewConnection(Listener&, const std::shared_ptr<Connection>& connection) override {
    events_.add("peer " + std::to_string(connection->processIdentifier()) + " " +
                std::to_string(connection->effectiveUserIdentifier()) + " " +
                std::to_string(connection->effectiveGroupIdentifier()));
    if (!accept_) return false;
    // Interface and object must be in place before resume: a call that arrives without an object
    // is refused.
    connection->setExportedInterface(Interface::withProtocol("Echo", {"echo:withReply:", "drop:withReply:"}));
    connection->setExportedObject(std::make_shared<Echo>(events_));
    connection->resume();
    return true;
  }

 private:
  Events& events_;
  bool accept_;
};

// Runs the same exchange with an accepting and a refusing delegate. Each round has its own log,
// declared before the delegate and listener that write to it, so it is destroyed after them.
TEST_F(XpcConnectionTest, ListenerSeesThePeerAndItsDelegateDecides) {
  for (const bool accept : {true, false}) {
    SCOPED_TRACE(accept ? "accepted" : "refused");
    Events seen;
    auto decider = std::make_shared<Decider>(seen, accept);
    auto listener = Listener::anonymousListener();
    ASSERT_TRUE(listener);
    listener->setDelegate(decider);
    listener->resume();

    Peer client({"connect", listener->endpoint().path().string()});
    // The helper makes one call and prints how it ended, which shows the decision from the
    // client's side.
    const auto line = client.line();
    ASSERT_TRUE(line);
    ASSERT_TRUE(seen.waitFor("peer "));
    // The delegate is asked before anything is served, so its entry comes first. The helper is our
    // child and runs under the same user and group ids.
    EXPECT_EQ(seen.all().front(), "peer " + std::to_string(client.pid()) + " " + std::to_string(::geteuid()) +
                                      " " + std::to_string(::getegid()));
    if (accept) {
      EXPECT_EQ(*line, "reply hello");
    } else {
      EXPECT_EQ(line->rfind("error ", 0), 0u) << *line;
      EXPECT_EQ(seen.count("served"), 0u);
    }
    listener->invalidate();
    // Checked without waiting: the socket file must be gone when invalidate returns.
    EXPECT_FALSE(std::filesystem::exists(listener->endpoint().path()));
  }
}

// Both ends live in this process and write to one log. The accepted side sets no invalidation
// handler, so "invalidated" comes from the client alone.
TEST_F(XpcConnectionTest, AReplyDroppedUnansweredFailsTheCall) {
  auto decider = std::make_shared<Decider>(events, true);
  auto listener = Listener::anonymousListener();
  listener->setDelegate(decider);
  listener->resume();
  auto connection = connectTo(listener->endpoint(), events);
  auto proxy = connection->remoteObjectProxyWithErrorHandler(recordError(events));
  // Echo returns without answering, the last copy of the reply dies, and its state sends an
  // exception that arrives here as 4101.
  proxy.send("drop:withReply:", {}, [&](Message) { events.add("reply"); });
  proxy.send("echo:withReply:", {Value("x")},
             [&](Message m) { events.add("reply " + m.at(0).stringValue()); });
  ASSERT_TRUE(events.waitFor("error 4101"));
  ASSERT_TRUE(events.waitFor("reply x"));
  EXPECT_EQ(events.count("reply"), 1u);  // the second send of one reply is ignored
  invalidateAndWait(connection, events);
  listener->invalidate();
}

// Loses a named service and reaches its successor through the same connection object. The first
// loss must count as an interruption and not as an invalidation.
TEST_F(XpcConnectionTest, NamedServiceConnectionIsInterruptedAndConnectsAgain) {
  const std::string name = "com.quarix.test.xpcservice";
  auto connection = Connection::createWithMachServiceName(name, Connection::kPrivileged);
  connection->setInterruptionHandler([this] { events.add("interrupted"); });
  connection->setInvalidationHandler([this] { events.add("invalidated"); });
  {
    Peer first({"service", name});
    // The service must be listening before resume, because a connect that fails invalidates even a
    // named connection for good.
    ASSERT_EQ(first.line(), "ready");
    connection->resume();
    connection->remoteObjectProxyWithErrorHandler(recordError(events))
        .send("hang:withReply:", {}, [&](Message) { events.add("reply"); });
    // The service answers with the pid it sees for its caller, which must be ours.
    connection->remoteObjectProxy().send(
        "peer:withReply:", {}, [&](Message m) { events.add("pid " + std::to_string(m.at(0).intValue())); });
    ASSERT_TRUE(events.waitFor("pid "));
    EXPECT_EQ(events.all().back(), "pid " + std::to_string(::getpid()));
    first.kill();
    ASSERT_TRUE(events.waitFor("interrupted"));
    // Needs no wait of its own: waiting calls are failed before the interruption handler runs.
    EXPECT_EQ(events.count("error 4097"), 1u);
  }
  Peer second({"service", name});
  ASSERT_EQ(second.line(), "ready");
  // No second resume is needed; sending on an interrupted connection opens a new channel.
  connection->remoteObjectProxyWithErrorHandler(recordError(events))
      .send("echo:withReply:", {Value("again")},
            [&](Message m) { events.add("reply " + m.at(0).stringValue()); });
  ASSERT_TRUE(events.waitFor("reply again"));
  // Reconnecting replaces the stored peer, so the pid is now that of the second process.
  EXPECT_EQ(connection->processIdentifier(), second.pid());
  EXPECT_EQ(events.count("invalidated"), 0u);
  invalidateAndWait(connection, events);
}

// Covers a reconnect made from inside the interruption handler, while handleLoss has yet to drop
// its hold on the connection. The test then lets go of its own reference; if the new channel did
// not keep the connection alive, the last call would end without an error.
TEST_F(XpcConnectionTest, ANamedConnectionRevivedByItsInterruptionHandlerIsKeptAlive) {
  const std::string name = "com.quarix.test.xpcrevived";
  auto connection = Connection::createWithMachServiceName(name);
  // The connection stores the handler, so capturing a shared pointer in it would make the
  // connection own itself.
  std::weak_ptr<Connection> weak = connection;
  auto revived = std::make_shared<std::atomic<bool>>(false);
  // The first run blocks the connection's queue until the second service listens, then sends a
  // call that stays unanswered. The second run, after that service dies, only records.
  connection->setInterruptionHandler([this, weak, revived] {
    // Recording is the last thing either run does: the test may end right after.
    if (revived->exchange(true)) {
      events.add("interrupted again");
      return;
    }
    events.add("interrupted");
    if (!events.waitFor("second ready")) return;
    // Connects again while the loss is still being handled.
    if (auto c = weak.lock())
      c->remoteObjectProxyWithErrorHandler(recordError(events)).send("hang:withReply:", {}, [this](Message) {
        events.add("reply");
      });
  });
  auto first = std::make_unique<Peer>(std::vector<std::string>{"service", name});
  ASSERT_EQ(first->line(), "ready");
  connection->resume();
  first->kill();
  ASSERT_TRUE(events.waitFor("interrupted"));
  first.reset();
  Peer second({"service", name});
  ASSERT_EQ(second.line(), "ready");
  // Lets the waiting handler go on; sending before the service was ready would have invalidated
  // the connection.
  events.add("second ready");
  // Once its queue is past the loss, only the XPC layer holds the connection.
  connection->queue().execute([this] { events.add("loss handled"); });
  ASSERT_TRUE(events.waitFor("loss handled"));
  // Drops the test's last reference, so from here the connection lives only through its active
  // channel.
  connection.reset();
  second.kill();
  // The call made from the handler still ends, through its error handler.
  ASSERT_TRUE(events.waitFor("error 4097"));
  ASSERT_TRUE(events.waitFor("interrupted again"));
  EXPECT_EQ(events.count("reply"), 0u);
}

// Tries a name nobody registered and an endpoint path without a socket. resume fails to connect
// and invalidates at once, so the call after it is refused in send with 4099.
TEST_F(XpcConnectionTest, NobodyListeningInvalidatesAndFailsTheCall) {
  for (const bool named : {true, false}) {
    Events seen;
    auto connection = named ? Connection::createWithMachServiceName("com.quarix.test.nobody")
                            : Connection::createWithEndpoint(Endpoint(anonymousListenerDirectory() / "gone"));
    connection->setInvalidationHandler([&seen] { seen.add("invalidated"); });
    connection->resume();
    connection->remoteObjectProxyWithErrorHandler(recordError(seen))
        .send("echo:withReply:", {}, [&](Message) { seen.add("reply"); });
    ASSERT_TRUE(seen.waitFor("error 4099"));
    ASSERT_TRUE(seen.waitFor("invalidated"));
    EXPECT_EQ(seen.count("reply"), 0u);
  }
}

// The helper serves a client that never reads. Its unsent replies must cost that client its
// connection, without blocking the helper for others.
TEST_F(XpcConnectionTest, APeerThatNeverReadsItsRepliesIsDroppedAndOthersAreServed) {
  Peer peer({"listen"});
  const Endpoint endpoint = peer.endpoint();
  // A raw client asks for 80 MiB of echoes and reads none of them: its
  // replies pass what one connection may queue.
  platform::UniqueFd greedy = ipc::connectStream(endpoint.path());
  ASSERT_TRUE(greedy);
  ipc::Frame call;
  call.kind = ipc::Frame::Kind::Call;
  call.selector = "echo:withReply:";
  // Each call carries 1 MiB, so 80 echoes exceed the 64 MiB one connection may queue.
  call.payload = ipc::encodePayload({Value(Data(1 << 20, 7))});
  // Sending may fail once the helper has dropped this client; that is an expected end of the loop
  // and not a test failure.
  for (std::uint64_t i = 1; i <= 80; ++i) {
    call.sequence = i;
    if (!ipc::sendAll(greedy.get(), ipc::encodeFrame(call), {}, std::chrono::steady_clock::now() + 30s))
      break;
  }
  auto connection = connectTo(endpoint, events);
  auto proxy = connection->remoteObjectProxyWithErrorHandler(recordError(events));
  proxy.send("echo:withReply:", {Value("still here")}, [&](Message) { events.add("reply"); });
  ASSERT_TRUE(events.waitFor("reply"));
  // The close may come a little after the other client's reply, so it is polled for.
  EXPECT_TRUE(testkit::eventually([&] { return ipc::peerClosed(greedy.get()); }));
  invalidateAndWait(connection, events);
}

TEST(XpcEndpointTest, TravelsAsAValueAndNamesOnlyOurListenerFolder) {
  testkit::SandboxRoot root;
  const Endpoint endpoint(anonymousListenerDirectory() / "0123456789abcdef");
  EXPECT_EQ(Endpoint::fromValue(endpoint.toValue()), endpoint);
  // Covers a value that is no dictionary, a path outside the folder, one that leaves it through
  // "..", one with an empty file name, and a path that is not a string.
  const std::vector<Value> refused{
      Value("plain text"),
      Value(Dictionary{{"XPCListenerEndpoint", Value("/etc/passwd")}}),
      Value(Dictionary{{"XPCListenerEndpoint", Value((anonymousListenerDirectory() / ".." / "x").string())}}),
      Value(Dictionary{{"XPCListenerEndpoint", Value(anonymousListenerDirectory().string() + "/")}}),
      Value(Dictionary{{"XPCListenerEndpoint", Value(1)}}),
  };
  for (const auto& value : refused) EXPECT_FALSE(Endpoint::fromValue(value)) << value.description();
}

TEST(XpcMessageTest, DescriptorMarkersHandTheirDescriptorOverOnce) {
  Message message;
  // Duplicates stdin so that the message owns a descriptor it can close without closing the test's
  // own input.
  const auto marker = message.addFileDescriptor(UniqueFd(::dup(0)));
  EXPECT_TRUE(isFileDescriptorMarker(marker));
  EXPECT_FALSE(isFileDescriptorMarker(Value(Dictionary{{"XPCFileDescriptor", Value(-1)}})));
  // The first take moves the descriptor out; the second finds its place empty, so no two owners
  // can close the same number.
  EXPECT_TRUE(message.takeFileDescriptor(marker));
  EXPECT_FALSE(message.takeFileDescriptor(marker));
  EXPECT_FALSE(message.takeFileDescriptor(Value("not a marker")));
  // The message has no arguments, so an index past the end must read as null.
  EXPECT_TRUE(message.at(3).isNull());
}

}  // namespace
