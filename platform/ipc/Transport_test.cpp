/*
 * Runs a Server and its client Connections inside one process, joined by real UNIX sockets. The
 * test thread makes blocking calls while the server lives on a SerialQueue's loop; ServerThread
 * carries construction, registration, invalidation and destruction over to that thread with sync,
 * as Server has no lock. Authentication data is paired between defaultOptions and clientOptions,
 * so a test that wants a refusal changes one side only. Each test makes its SandboxRoot before its
 * servers, so locals, which go in reverse order, leave the root standing until the servers are
 * gone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Server.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/notify/NotificationCenter.h"
#include "platform/runloop/SerialQueue.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;
using platform::Value;
namespace ipc = platform::ipc;

namespace {

// The two values differ on purpose: a side that was shown its own bytes, or compared against the
// wrong pair, would fail to authenticate.
const std::vector<std::uint8_t> kClientData{1, 1, 1};
const std::vector<std::uint8_t> kServerData{2, 2, 2};

// The check keeps its own copy of the expected bytes, since it runs during later handshakes, when
// the arguments here are long gone.
ipc::Authentication accepting(std::vector<std::uint8_t> own, std::vector<std::uint8_t> expected) {
  return {std::move(own), [expected](const std::vector<std::uint8_t>& peer) { return peer == expected; }};
}

ipc::ServerOptions defaultOptions() {
  ipc::ServerOptions options;
  options.authentication = accepting(kServerData, kClientData);
  return options;
}

// A server on its own loop thread, made and destroyed on that thread.
class ServerThread {
 public:
  // The handlers run on the queue's thread and some capture this, so a ServerThread must stay
  // where it was made until its server is gone. The table and options are moved inside sync, which
  // returns only when the server has been built from them.
  explicit ServerThread(ipc::ServerOptions options = defaultOptions()) {
    ipc::SelectorTable table;
    // A call without arguments makes at(0) throw std::out_of_range, which is no ipc::Exception and
    // so reaches the caller as the generic one.
    table.add("echo:", [](const std::vector<Value>& args, const ipc::CallContext&) { return args.at(0); });
    // With "get" this shows what the server has served so far: "set:" can be sent one-way, and
    // "get" then reads the last value back. Both touch stored_ on the server's thread only, hence
    // no lock.
    table.add("set:", [this](const std::vector<Value>& args, const ipc::CallContext&) {
      stored_ = args.at(0);
      return Value();
    });
    table.add("get", [this](const std::vector<Value>&, const ipc::CallContext&) { return stored_; });
    // The pid comes from the socket's credentials, not from anything the client says. Client and
    // server share a process here, so the answer equals getpid().
    table.add("peer", [](const std::vector<Value>&, const ipc::CallContext& context) {
      return Value(static_cast<std::int64_t>(context.peer.pid));
    });
    table.add("fail", [](const std::vector<Value>&, const ipc::CallContext&) -> Value {
      throw ipc::Exception("QuarixTestException", "asked to fail");
    });
    // A result no property list can carry, and a handler that throws what is
    // no exception at all: neither may end the server's loop.
    table.add("unencodable", [](const std::vector<Value>&, const ipc::CallContext&) {
      // Null is a valid result by itself, as echoing it shows; the failure comes from null
      // standing inside an array.
      return Value(platform::Array{Value()});
    });
    table.add("throwsAnything",
              [](const std::vector<Value>&, const ipc::CallContext&) -> Value { throw 42; });
    // Sleeps on the loop's thread, so other calls wait meanwhile. The 500 ms must stay well above
    // the 50 ms reply timeout of the test that uses it.
    table.add("slow", [](const std::vector<Value>&, const ipc::CallContext&) {
      std::this_thread::sleep_for(500ms);
      return Value(true);
    });
    queue_.sync([&] {
      server_ = std::make_unique<ipc::Server>(queue_.loop(), std::move(table), std::move(options));
    });
  }
  // Without this explicit reset the unique_ptr would destroy the server on the test's thread. The
  // queue is still alive here because members are destroyed after the destructor's body.
  ~ServerThread() {
    queue_.sync([&] { server_.reset(); });
  }
  bool registerName(const std::string& name, ipc::NameClaim::Failure* failure = nullptr,
                    ipc::NameScope scope = ipc::NameScope::System) {
    // Written on the queue's thread and read here; sync has waited for the write, so a plain bool
    // is enough.
    bool ok = false;
    queue_.sync([&] { ok = server_->registerName(name, failure, scope); });
    return ok;
  }
  // Registers the name and connects a client with the right data.
  std::shared_ptr<ipc::Connection> serve(const std::string& name);
  void invalidate() {
    queue_.sync([&] { server_->invalidate(); });
  }

 private:
  // Declared before the server, which holds a reference to this queue's loop, so that it is also
  // destroyed after it.
  platform::SerialQueue queue_{"test.server"};
  std::unique_ptr<ipc::Server> server_;
  Value stored_;
};

// Mirrors defaultOptions. A different first argument makes the server refuse the client; a
// different second one makes the client refuse the server.
ipc::ConnectionOptions clientOptions(std::vector<std::uint8_t> own = kClientData,
                                     std::vector<std::uint8_t> expected = kServerData) {
  ipc::ConnectionOptions options;
  options.authentication = accepting(std::move(own), std::move(expected));
  return options;
}

// Null means either that the name was refused or that connecting failed; tests assert on the
// pointer before using it.
std::shared_ptr<ipc::Connection> ServerThread::serve(const std::string& name) {
  if (!registerName(name)) return nullptr;
  return ipc::Connection::connect(name, clientOptions());
}

// An empty string stands for "nothing was thrown". Exceptions of other types are not caught, so
// they fail the test instead of passing for a name.
std::string exceptionName(const std::function<void()>& f) {
  try {
    f();
  } catch (const ipc::Exception& e) {
    return e.name();
  }
  return "";
}

TEST(Transport, CallsRepliesAndExceptions) {
  testkit::SandboxRoot root;
  ServerThread server;
  auto connection = server.serve("com.quarix.test");
  ASSERT_TRUE(connection);
  // Nests an array in a dictionary and mixes a number with a string, so one round trip covers both
  // containers and both kinds of leaf.
  const Value dict(platform::Dictionary{{"k", Value(platform::Array{Value(1), Value("two")})}});
  EXPECT_EQ(connection->call("echo:", {dict}), dict);
  EXPECT_TRUE(connection->call("echo:", {Value()}).isNull());
  EXPECT_EQ(connection->call("peer", {}), Value(static_cast<std::int64_t>(::getpid())));
  EXPECT_EQ(exceptionName([&] { connection->call("fail", {}); }), "QuarixTestException");
  EXPECT_EQ(exceptionName([&] { connection->call("notInTheProtocol", {}); }), ipc::kInvalidArgumentException);
  EXPECT_EQ(exceptionName([&] { connection->call("unencodable", {}); }), ipc::kGenericException);
  EXPECT_EQ(exceptionName([&] { connection->call("throwsAnything", {}); }), ipc::kGenericException);
  EXPECT_TRUE(connection->isValid());  // refused calls leave the connection usable
  EXPECT_EQ(connection->call("echo:", {Value(5)}), Value(5));
}

TEST(Transport, AUserScopeNameLivesInTheUsersOwnFolder) {
  testkit::SandboxRoot root;
  testkit::TempDir runtime("quarix-runtime");
  // Must be set before the name is registered, since the user's folder is derived from this
  // variable.
  testkit::ScopedEnv runtimeEnv("XDG_RUNTIME_DIR", runtime.path().c_str());
  ServerThread server;
  ASSERT_TRUE(server.registerName("com.quarix.test.user", nullptr, ipc::NameScope::User));
  const auto folder = runtime.path() / "quarix" / "do";
  EXPECT_EQ(ipc::userNamesDirectory(), folder);
  struct stat status {};
  ASSERT_EQ(::stat(folder.c_str(), &status), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions: the owner alone may
  // enter.
  EXPECT_EQ(status.st_mode & 0777, 0700u);
  EXPECT_TRUE(std::filesystem::exists(folder / "com.quarix.test.user"));
  // Not among the system's names, reachable in the user's.
  EXPECT_FALSE(ipc::Connection::connect("com.quarix.test.user", clientOptions()));
  // The same name and data as in the attempt above; the scope alone makes the difference.
  ipc::ConnectionOptions options = clientOptions();
  options.scope = ipc::NameScope::User;
  auto connection = ipc::Connection::connect("com.quarix.test.user", options);
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->call("echo:", {Value(7)}), Value(7));
  // A second claim of the live name fails.
  ServerThread second;
  ipc::NameClaim::Failure failure{};
  EXPECT_FALSE(second.registerName("com.quarix.test.user", &failure, ipc::NameScope::User));
  EXPECT_EQ(failure, ipc::NameClaim::Failure::NameInUse);

  // Giving a folder to another user takes root, so for anyone else the test ends here, passed
  // rather than skipped.
  if (::geteuid() != 0) return;
  // A folder another user owns is refused: that user could replace the socket.
  testkit::TempDir foreign("quarix-runtime");
  std::filesystem::create_directories(foreign.path() / "quarix" / "do");
  ASSERT_EQ(::chown((foreign.path() / "quarix" / "do").c_str(), 65534, 65534), 0);
  testkit::ScopedEnv foreignEnv("XDG_RUNTIME_DIR", foreign.path().c_str());
  ServerThread third;
  EXPECT_FALSE(third.registerName("com.quarix.test.user", &failure, ipc::NameScope::User));
  // The variable still held NameInUse from the claim before, so this also proves that the refusal
  // wrote its own reason.
  EXPECT_EQ(failure, ipc::NameClaim::Failure::SystemError);
}

TEST(Transport, OneWayCallsAreServedInOrderBeforeLaterCalls) {
  testkit::SandboxRoot root;
  ServerThread server;
  auto connection = server.serve("com.quarix.test");
  ASSERT_TRUE(connection);
  // The values run from 0 to 19 and each overwrites the last. Reading 19 shows that the final
  // one-way call was neither lost, overtaken by an earlier one, nor served after "get".
  for (int i = 0; i < 20; ++i) connection->callOneWay("set:", {Value(i)});
  EXPECT_EQ(connection->call("get", {}), Value(19));
}

TEST(Transport, BothSidesCheckTheirPeersAuthenticationData) {
  testkit::SandboxRoot root;
  ServerThread server;
  ASSERT_TRUE(server.registerName("com.quarix.test"));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> sent, expected;
    bool accepted;
  } cases[] = {
      {"right data both ways", kClientData, kServerData, true},
      {"server refuses the client", {9, 9}, kServerData, false},
      {"client refuses the server", kClientData, {7, 7}, false},
  };
  for (const auto& c : cases) {
    // Connecting succeeds in all three cases, because a mismatch only shows at the first call.
    // Each case needs a fresh connection, as a refused one stays invalid.
    auto connection = ipc::Connection::connect("com.quarix.test", clientOptions(c.sent, c.expected));
    ASSERT_TRUE(connection) << c.what;
    const auto name = exceptionName([&] { connection->call("echo:", {Value(1)}); });
    EXPECT_EQ(name, c.accepted ? "" : ipc::kFailedAuthenticationException) << c.what;
    if (!c.accepted) {
      EXPECT_FALSE(connection->isValid()) << c.what;
    }
  }
}

TEST(Transport, ReplyTimeOutEndsTheWaitAndTheConnectionStaysUsable) {
  testkit::SandboxRoot root;
  ServerThread server;
  ASSERT_TRUE(server.registerName("com.quarix.test"));
  auto options = clientOptions();
  // A tenth of the 500 ms that "slow" sleeps, so the wait ends long before the reply exists.
  options.replyTimeout = 50ms;
  auto connection = ipc::Connection::connect("com.quarix.test", options);
  ASSERT_TRUE(connection);
  EXPECT_EQ(exceptionName([&] { connection->call("slow", {}); }), ipc::kPortTimeoutException);
  // The loop is still asleep in "slow" for roughly another 450 ms and serves "echo:" only
  // afterwards; with 50 ms this call would time out as well.
  connection->setReplyTimeout(20s);
  // The late reply of the slow call is skipped by its sequence number.
  EXPECT_EQ(connection->call("echo:", {Value("after")}), Value("after"));
}

TEST(Transport, ServerGoneIsAFailureAndAnnouncesTheDeath) {
  testkit::SandboxRoot root;
  ServerThread server;
  auto connection = server.serve("com.quarix.test");
  ASSERT_TRUE(connection);
  // Proves the connection worked, so the failure below can only stem from the invalidation.
  EXPECT_EQ(connection->call("echo:", {Value(1)}), Value(1));
  // Atomic, so the count holds whichever thread delivers the notification.
  std::atomic<int> deaths{0};
  auto token = platform::NotificationCenter::local().addObserver(
      {ipc::kConnectionDidDieNotification, {}, connection.get()},
      [&](const platform::Notification&) { ++deaths; });
  server.invalidate();
  EXPECT_EQ(exceptionName([&] { connection->call("echo:", {Value(1)}); }), ipc::kInvalidReceivePortException);
  EXPECT_FALSE(connection->isValid());
  EXPECT_EQ(deaths, 1);  // announced once
  EXPECT_FALSE(ipc::Connection::connect("com.quarix.test", clientOptions()));
}

TEST(Transport, ALiveServersNameCannotBeTakenButAStaleSocketIsReclaimed) {
  testkit::SandboxRoot root;
  ServerThread first, second;
  ASSERT_TRUE(first.registerName("com.quarix.test"));
  ipc::NameClaim::Failure failure{};
  EXPECT_FALSE(second.registerName("com.quarix.test", &failure));
  EXPECT_EQ(failure, ipc::NameClaim::Failure::NameInUse);
  // The first server still answers.
  auto connection = ipc::Connection::connect("com.quarix.test", clientOptions());
  ASSERT_TRUE(connection);
  EXPECT_EQ(connection->call("echo:", {Value(2)}), Value(2));

  // A socket left behind by a server that died: nobody holds its lock.
  const auto stale = ipc::registeredNamePath("com.quarix.stale");
  // Listening directly, without a NameClaim, leaves a socket file that has no lock. The listener
  // closes at the end of its block, and closing does not remove the file.
  ASSERT_TRUE(stale);
  { auto listener = ipc::listenStream(*stale); }
  ASSERT_TRUE(std::filesystem::exists(*stale));
  EXPECT_FALSE(ipc::Connection::connect("com.quarix.stale", clientOptions()));
  // The server that was refused a live name above can still claim another one.
  EXPECT_TRUE(second.registerName("com.quarix.stale"));
  auto reclaimed = ipc::Connection::connect("com.quarix.stale", clientOptions());
  ASSERT_TRUE(reclaimed);
  EXPECT_EQ(reclaimed->call("echo:", {Value(3)}), Value(3));
}

TEST(Transport, NamesThatCannotBeSocketsAreRefused) {
  testkit::SandboxRoot root;
  // Covers empty names, path components, separators and the suffix of lock files. The 200
  // characters exceed what a socket address holds, 107 on Linux, before any folder is added.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "../escape",
                                                          "com.quarix.test.lock", std::string(200, 'x')}) {
    EXPECT_FALSE(ipc::registeredNamePath(name)) << name;
    ipc::NameClaim::Failure failure{};
    EXPECT_FALSE(ipc::NameClaim::claim(name, &failure)) << name;
    EXPECT_EQ(failure, ipc::NameClaim::Failure::InvalidName) << name;
  }
}

}  // namespace
