// The server against hostile and broken clients, across processes: the
// server is ipc_test_server, the clients are real sockets of this process.
#include <poll.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/ipc/Connection.h"
#include "platform/ipc/Payload.h"
#include "platform/ipc/RegisteredName.h"
#include "platform/ipc/Server.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/system/Spawn.h"
#include "testing/testkit/Eventually.h"
#include "testing/testkit/SandboxRoot.h"

using namespace std::chrono_literals;
using platform::Value;
namespace ipc = platform::ipc;

namespace {

constexpr const char* kName = "com.quarix.test.limits";

ipc::Deadline in(std::chrono::seconds s) { return std::chrono::steady_clock::now() + s; }

class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> options, bool fewDescriptors = false,
                         std::map<std::string, std::string> environment = {}) {
    platform::SpawnOptions spawn;
    spawn.path = IPC_TEST_SERVER;
    spawn.arguments = {kName};
    spawn.arguments.insert(spawn.arguments.end(), options.begin(), options.end());
    if (fewDescriptors) {
      spawn.arguments.insert(spawn.arguments.begin(), {"--nofile=1024:1024", "--", spawn.path});
      spawn.path = "/usr/bin/prlimit";
    }
    spawn.environment = std::move(environment);
    spawn.pipeStdin = true;
    spawn.pipeStdout = true;
    child_ = platform::ChildProcess::spawn(spawn);
    ready_ = child_ && child_->readStdoutLine(30s) == std::optional<std::string>("ready");
  }
  ~ServerProcess() {
    if (child_ && child_->running()) {
      child_->writeStdin("quit\n");
      if (!child_->wait(10s)) child_->kill(SIGKILL);
    }
  }
  bool ready() const { return ready_; }
  bool running() { return child_ && child_->running(); }
  // Resident memory in KiB.
  long residentKiB() const {
    std::ifstream status("/proc/" + std::to_string(child_->pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }

 private:
  std::optional<platform::ChildProcess> child_;
  bool ready_ = false;
};

std::vector<std::uint8_t> frameBytes(ipc::Frame::Kind kind, std::vector<std::uint8_t> payload,
                                     const std::string& selector = {}, std::uint64_t sequence = 0) {
  ipc::Frame frame;
  frame.kind = kind;
  frame.selector = selector;
  frame.sequence = sequence;
  frame.payload = std::move(payload);
  return ipc::encodeFrame(frame);
}

std::vector<std::uint8_t> handshake() { return frameBytes(ipc::Frame::Kind::Handshake, {1, 1, 1}); }

std::vector<std::uint8_t> call(const std::string& selector, Value argument, std::uint64_t sequence) {
  return frameBytes(ipc::Frame::Kind::Call, ipc::encodePayload({std::move(argument)}), selector, sequence);
}

// A connection to the server, waiting while its backlog is full (EAGAIN):
// a busy server accepts more slowly than one process connects.
platform::UniqueFd connectPatiently(std::chrono::seconds limit = 10s) {
  const auto deadline = in(limit);
  while (true) {
    platform::UniqueFd fd = ipc::connectStream(*ipc::registeredNamePath(kName));
    if (fd || errno != EAGAIN || std::chrono::steady_clock::now() > deadline) return fd;
    std::this_thread::sleep_for(1ms);
  }
}

// A client speaking raw bytes.
struct Peer {
  explicit Peer(std::chrono::seconds patience = 10s) : fd(connectPatiently(patience)) {}
  platform::UniqueFd fd;

  bool send(const std::vector<std::uint8_t>& bytes, std::size_t count = SIZE_MAX) {
    count = std::min(count, bytes.size());
    return fd && ipc::sendAll(fd.get(), std::span(bytes.data(), count), {}, in(20s));
  }
  // The server has closed this connection (seen without reading anything).
  bool dropped() const { return !fd || ipc::peerClosed(fd.get()); }
};

using testkit::eventually;

std::shared_ptr<ipc::Connection> client() {
  ipc::ConnectionOptions options;
  options.replyTimeout = 30s;
  options.authentication = {{1, 1, 1}, [](const std::vector<std::uint8_t>& peer) {
                              return peer == std::vector<std::uint8_t>{2, 2, 2};
                            }};
  const auto deadline = in(10s);
  while (true) {
    auto connection = ipc::Connection::connect(kName, options);
    if (connection || errno != EAGAIN || std::chrono::steady_clock::now() > deadline) {
      if (!connection) std::cerr << "cannot connect: " << std::strerror(errno) << "\n";
      return connection;
    }
    std::this_thread::sleep_for(1ms);
  }
}

bool answers(const std::shared_ptr<ipc::Connection>& connection) {
  try {
    return connection && connection->call("echo:", {Value("ping")}) == Value("ping");
  } catch (const ipc::Exception& e) {
    std::cerr << "call failed: " << e.name() << ": " << e.reason() << "\n";
    return false;
  }
}

TEST(ServerLimits, SilentAndHalfFinishedPeersAreDroppedWhileOthersAreServed) {
  testkit::SandboxRoot root;
  ServerProcess server({"--handshake-timeout", "1", "--frame-timeout", "1"});
  ASSERT_TRUE(server.ready());
  const auto halfCall = call("data:", Value(platform::Data(1 << 20)), 1);
  struct Row {
    const char* name;
    std::function<bool(Peer&)> start;
  };
  const Row rows[] = {
      {"connected and silent", [](Peer&) { return true; }},
      {"half a handshake", [](Peer& p) { return p.send(handshake(), 10); }},
      {"half a call after the handshake",
       [&](Peer& p) { return p.send(handshake()) && p.send(halfCall, halfCall.size() / 2); }},
  };
  for (const auto& row : rows) {
    std::vector<Peer> peers(8);
    for (auto& p : peers) ASSERT_TRUE(row.start(p)) << row.name;
    EXPECT_TRUE(answers(client())) << row.name << ": the others are served meanwhile";
    EXPECT_TRUE(eventually([&] {
      for (const auto& p : peers)
        if (!p.dropped()) return false;
      return true;
    })) << row.name;
  }
  EXPECT_TRUE(answers(client()));
}

TEST(ServerLimits, PeersThatHaveNotAuthenticatedCannotMakeTheServerHoldMemory) {
  testkit::SandboxRoot root;
  // No deadline comes into play here: only the limits do.
  ServerProcess server({"--handshake-timeout", "600", "--frame-timeout", "600"});
  ASSERT_TRUE(server.ready());
  const long before = server.residentKiB();
  // Sixteen peers announce a frame of 60 MiB before authenticating and send
  // 8 MiB of it: each is refused at its header.
  const auto large = frameBytes(ipc::Frame::Kind::Call, std::vector<std::uint8_t>(60 << 20, 7), "x", 1);
  std::vector<Peer> large16(16);
  std::vector<std::thread> senders;
  for (auto& p : large16) senders.emplace_back([&p, &large] { p.send(large, 8 << 20); });
  for (auto& t : senders) t.join();
  EXPECT_TRUE(eventually([&] {
    for (const auto& p : large16)
      if (!p.dropped()) return false;
    return true;
  }));
  EXPECT_LT(server.residentKiB() - before, 48 * 1024) << "KiB more than before";

  // A hundred peers each leave 60 KiB of a handshake waiting: together they
  // pass what unauthenticated peers may hold, and those past it are dropped.
  const auto bigHandshake = frameBytes(ipc::Frame::Kind::Handshake, std::vector<std::uint8_t>(63 * 1024, 1));
  std::vector<Peer> waiting(100);
  for (auto& p : waiting) p.send(bigHandshake, 60 * 1024);
  const std::size_t budgetHolds = (4 << 20) / (60 * 1024);
  EXPECT_TRUE(eventually([&] {
    std::size_t gone = 0;
    for (const auto& p : waiting) gone += p.dropped() ? 1 : 0;
    return gone >= waiting.size() - budgetHolds;
  }));
  EXPECT_TRUE(answers(client()));
  EXPECT_LT(server.residentKiB() - before, 48 * 1024) << "KiB more than before";
}

TEST(ServerLimits, AClientThatNeverReadsItsRepliesCostsOnlyItself) {
  testkit::SandboxRoot root;
  // A reply may wait for ten minutes: nobody else may wait meanwhile.
  ServerProcess server({"--reply-timeout", "600", "--max-queued", std::to_string(8 << 20)});
  ASSERT_TRUE(server.ready());
  // Four replies of a MiB fit its queue; forty do not.
  Peer slow, hopeless;
  ASSERT_TRUE(slow.send(handshake()));
  ASSERT_TRUE(hopeless.send(handshake()));
  for (std::uint64_t i = 1; i <= 4; ++i) ASSERT_TRUE(slow.send(call("data:", Value(1 << 20), i)));
  for (std::uint64_t i = 1; i <= 40; ++i) hopeless.send(call("data:", Value(1 << 20), i));
  EXPECT_TRUE(eventually([&] { return hopeless.dropped(); }));
  auto other = client();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(answers(other));
  EXPECT_FALSE(slow.dropped()) << "within its bound and its time a slow client stays";
}

TEST(ServerLimits, AReplyLeftUnreadPastTheReplyTimeoutDropsItsClient) {
  testkit::SandboxRoot root;
  ServerProcess server({"--reply-timeout", "1"});
  ASSERT_TRUE(server.ready());
  Peer slow;
  ASSERT_TRUE(slow.send(handshake()));
  for (std::uint64_t i = 1; i <= 4; ++i) ASSERT_TRUE(slow.send(call("data:", Value(1 << 20), i)));
  EXPECT_TRUE(eventually([&] { return slow.dropped(); }));
  EXPECT_TRUE(answers(client()));
}

// A client that sends a one-way call and lets its connection go at once (as
// a command-line tool does) has the call served, even when the server's
// answer to something earlier then meets a closed socket.
TEST(ServerLimits, OneWayCallsSentJustBeforeTheConnectionGoesAreServed) {
  testkit::SandboxRoot root;
  ServerProcess server({});
  ASSERT_TRUE(server.ready());
  auto noted = [counter = client()] { return counter->call("noted", {}).int64Value(); };

  // The server is still busy with a call when the one-way call comes and the
  // client goes: its reply then fails to be written.
  {
    Peer peer;
    auto first = handshake();
    const auto slow = call("pause:", Value(std::int64_t{300}), 1);
    first.insert(first.end(), slow.begin(), slow.end());
    ASSERT_TRUE(peer.send(first));
    pollfd readable{peer.fd.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 10000), 1) << "the server's handshake answer shows it read the call";
    ASSERT_TRUE(peer.send(frameBytes(ipc::Frame::Kind::OneWayCall, ipc::encodePayload({Value(1)}), "note:", 2)));
  }
  EXPECT_TRUE(eventually([&] { return noted() == 1; })) << noted();

  // Many rounds of connect, one-way call, release.
  constexpr std::int64_t kRounds = 300;
  for (std::int64_t i = 0; i < kRounds; ++i) {
    auto connection = client();
    ASSERT_TRUE(connection);
    connection->callOneWay("note:", {Value(i)});
  }
  EXPECT_TRUE(eventually([&] { return noted() == kRounds + 1; })) << noted() << " of " << kRounds + 1;
}

// A process that sends a one-way call and ends at once is still there while
// the server serves the call (a server that checks its caller's executable
// finds it): releasing the connection waits until the server has read it.
TEST(ServerLimits, AClientProcessThatSendsOneWayAndEndsIsThereWhileItIsServed) {
  testkit::SandboxRoot root;
  ServerProcess server({});
  ASSERT_TRUE(server.ready());
  constexpr std::int64_t kRounds = 12;
  for (std::int64_t i = 0; i < kRounds; ++i) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto connection = client();
      if (connection) connection->callOneWay("noteLive:", {Value(i)});
      connection.reset();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
  }
  auto counter = client();
  std::int64_t live = 0;
  EXPECT_TRUE(eventually([&] {
    live = counter->call("notedLive", {}).int64Value();
    return live == kRounds;
  }, 20s)) << live << " of " << kRounds << " callers were there when served";
}

std::size_t linesWith(const std::filesystem::path& file, const std::string& text) {
  std::ifstream in(file);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

TEST(ServerLimits, OutOfDescriptorsTheServerPausesAcceptingAndGoesOn) {
  if (!std::filesystem::exists("/usr/bin/prlimit")) GTEST_SKIP() << "prlimit is not installed";
  if (::geteuid() != 0) GTEST_SKIP() << "an ordinary user meets its share of descriptors first; only root's connections can use them all";
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  if (limit.rlim_cur < 2048) {
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < 2048) GTEST_SKIP() << "this process may not open enough descriptors";
  testkit::SandboxRoot root;
  const auto log = root.path() / "syslog";
  ServerProcess server({}, true, {{"QUARIX_SYSLOG_FILE", log.string()}});
  ASSERT_TRUE(server.ready());
  auto early = client();
  ASSERT_TRUE(answers(early));

  // Each connection costs the server two descriptors: 600 are more than 1024
  // allow. Once the server pauses, its backlog fills and connecting fails.
  std::vector<Peer> idle;
  for (int i = 0; i < 600; ++i) {
    Peer p(2s);
    if (!p.fd) break;
    p.send(handshake());
    idle.push_back(std::move(p));
  }
  EXPECT_GT(idle.size(), 500u);
  const std::string line = "Out of file descriptors";
  ASSERT_TRUE(eventually([&] { return linesWith(log, line) > 0; }));
  EXPECT_TRUE(server.running());
  EXPECT_TRUE(answers(early)) << "clients already connected are served";
  std::this_thread::sleep_for(1s);  // several pauses pass
  EXPECT_EQ(linesWith(log, line), 1u) << "one line for the whole shortage";

  idle.erase(idle.begin(), idle.begin() + static_cast<long>(idle.size() / 2));
  EXPECT_TRUE(eventually([&] { return answers(client()); })) << "accepting resumes";
  EXPECT_TRUE(server.running());
}

}  // namespace
