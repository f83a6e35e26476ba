#include "foundation/sockmsg/IPCConnection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/sockmsg/ScanServerProtocol.h"
#include "platform/core/SystemPath.h"
#include "platform/ipc/UnixSocket.h"
#include "platform/runloop/RunLoop.h"
#include "platform/system/OsVersion.h"
#include "testing/standin/StandInProcess.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using foundation::IPCConnection;
using platform::Data;
using platform::Dictionary;
using platform::UniqueFd;

constexpr auto kPatience = std::chrono::seconds(60);

Dictionary typed(const std::string& type) { return Dictionary{{"MessageType", type}}; }

std::string typeOf(const Dictionary& message) {
  const auto* type = message.find("MessageType");
  return type ? type->stringValue() : "-";
}

// The root must be one the encoder accepts: the optional it answers is dereferenced without a
// check.
Data frameOf(const platform::Value& root) { return *foundation::encodeIPCMessageFrame(root); }

// The length goes out as four bytes, highest first, and need not match the payload: 5 becomes 00
// 00 00 05, and 0x10000000 becomes 10 00 00 00 with no payload behind it.
Data rawFrame(std::uint32_t length, const Data& payload) {
  Data frame{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
             static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

Data joined(std::initializer_list<Data> parts) {
  Data out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Records what the connection hands over; raises for a message of type "Raise".
class RecordingDelegate : public foundation::IPCConnectionDelegate {
 public:
  // The type is recorded before the throw, so a raising message is listed too; the connection's
  // deliver() catches the exception and reading goes on.
  void connection(IPCConnection&, const Dictionary& message) override {
    types.push_back(typeOf(message));
    if (typeOf(message) == "Raise") throw std::runtime_error("raised on purpose");
  }
  void connectionTerminated(IPCConnection&) override { ++terminated; }

  std::vector<std::string> types;
  int terminated = 0;
};

// The bytes a socket has sent that its peer has not read yet.
int unreadBytes(int fd) {
  int queued = 0;
  // A failed query answers -1, which never equals the 0 that deliver() waits for. Linux reports
  // queue memory for UNIX sockets rather than an exact byte count, so only 0 has a plain meaning:
  // everything was read.
  return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : -1;
}

class IPCConnectionTest : public ::testing::Test {
 protected:
  // Tests also call this themselves to start over. The old delegate is released before connection_
  // is replaced, so the old connection, which closes as it is destroyed, finds no delegate and the
  // new counters stay at zero.
  void SetUp() override {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    peer_ = UniqueFd(pair[1]);
    delegate_ = std::make_shared<RecordingDelegate>();
    connection_ = IPCConnection::createWithFileDescriptor(pair[0], delegate_, loop_);
    ASSERT_TRUE(connection_);
  }

  // Writes the bytes and runs the loop until the connection has read them all.
  void deliver(const Data& bytes) {
    // The send comes before the loop runs, so the bytes must fit in the socket's buffer or the
    // call would block with nobody reading. MSG_NOSIGNAL turns a write to a closed end into a
    // failed assertion instead of a SIGPIPE.
    ASSERT_EQ(::send(peer_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    EXPECT_TRUE(loop_.runFor(kPatience, [&] { return unreadBytes(peer_.get()) == 0; }));
  }

  bool runUntil(const std::function<bool()>& done) { return loop_.runFor(kPatience, done); }

  // Members are destroyed from last to first: connection_ goes first and cancels its watch while
  // loop_ and delegate_ still exist.
  testkit::SandboxRoot root_;
  platform::RunLoop loop_;
  UniqueFd peer_;
  std::shared_ptr<RecordingDelegate> delegate_;
  std::shared_ptr<IPCConnection> connection_;
};

// The reader's outcomes, piece by piece: what the delegate has received after
// each piece, and whether the connection is still open at the end.
TEST_F(IPCConnectionTest, ReadsFramesAsTheyArriveAndEndsOnBadOnes) {
  struct Case {
    const char* name;
    std::vector<Data> pieces;
    std::vector<std::vector<std::string>> received;  // after each piece
    bool open;
  };
  const Data a = frameOf(typed("A"));
  const Data b = frameOf(typed("B"));
  // In the three-read case the first piece holds 3 of the 4 prefix bytes, the second completes the
  // prefix and brings 8 payload bytes, and the third the rest. Three closing cases put a valid
  // frame after the bad one to show that nothing behind it is delivered. ScanRemoved ends the
  // connection only as a root dictionary, since dispatch() does not check types inside a list.
  const Case cases[] = {
      {"two_messages_in_one_read", {joined({a, b})}, {{"A", "B"}}, true},
      {"one_message_over_three_reads",
       {Data(a.begin(), a.begin() + 3), Data(a.begin() + 3, a.begin() + 12), Data(a.begin() + 12, a.end())},
       {{}, {}, {"A"}},
       true},
      {"length_prefix_over_two_reads",
       {Data(a.begin(), a.begin() + 2), Data(a.begin() + 2, a.end())},
       {{}, {"A"}},
       true},
      {"zero_length_closes", {joined({rawFrame(0, {}), a})}, {{}}, false},
      {"length_too_big_closes", {rawFrame(0x10000000, {})}, {{}}, false},
      {"not_a_property_list_closes", {rawFrame(5, {'h', 'e', 'l', 'l', 'o'})}, {{}}, false},
      {"scan_removed_closes_undelivered", {joined({frameOf(typed("ScanRemoved")), a})}, {{}}, false},
      {"scan_removed_in_a_list_is_delivered",
       {frameOf(platform::Array{typed("ScanRemoved"), typed("A")})},
       {{"ScanRemoved", "A"}},
       true},
      {"list_with_a_non_dictionary_closes_after_the_earlier_elements",
       {joined({frameOf(platform::Array{typed("A"), platform::Value("text"), typed("B")}), b})},
       {{"A"}},
       false},
      {"other_roots_are_dropped", {joined({frameOf(platform::Value("text")), a})}, {{"A"}}, true},
      {"a_raising_delegate_gets_the_next_message",
       {joined({frameOf(typed("Raise")), a})},
       {{"Raise", "A"}},
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs a fresh connection and delegate, since a closing case leaves its connection
    // shut and the list of recorded types only grows.
    SetUp();
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      deliver(c.pieces[i]);
      EXPECT_EQ(delegate_->types, c.received[i]) << "after piece " << i;
    }
    if (!c.open) {
      EXPECT_TRUE(runUntil([&] { return delegate_->terminated == 1; }));
    }
    EXPECT_EQ(connection_->isOpen(), c.open);
    EXPECT_EQ(delegate_->terminated, c.open ? 0 : 1);
    if (!c.open) {
      // The peer sees the end of the stream.
      std::uint8_t byte;
      // The connection had read everything before it closed, so the peer gets a plain 0; Linux
      // answers ECONNRESET when a UNIX socket is closed with unread data.
      EXPECT_EQ(::recv(peer_.get(), &byte, 1, 0), 0);
    }
  }
}

TEST_F(IPCConnectionTest, TheEndOfTheStreamClosesOnceAndTheDelegateHearsOfIt) {
  ::shutdown(peer_.get(), SHUT_WR);
  EXPECT_TRUE(runUntil([&] { return delegate_->terminated == 1; }));
  EXPECT_FALSE(connection_->isOpen());
  // closing_ is already set, so this call and the one in the destructor return at once.
  connection_->close();
  connection_.reset();
  EXPECT_EQ(delegate_->terminated, 1);
}

TEST_F(IPCConnectionTest, SendsMessagesAndListsAsFrames) {
  EXPECT_EQ(connection_->uid(), ::geteuid());
  EXPECT_EQ(connection_->gid(), ::getegid());
  EXPECT_EQ(connection_->isRoot(), ::geteuid() == 0 && ::getegid() == 0);
  EXPECT_TRUE(connection_->isRunningOnLionOrGreater());

  connection_->sendMessage(typed("ScanStart"));
  connection_->sendMessageList({typed("A"), typed("B")});
  // True says only that nothing is queued or being written; a dropped batch would give it too, so
  // the reads below check that the frames arrived.
  EXPECT_TRUE(connection_->flushOutput());

  foundation::IPCFrameReader reader;
  std::vector<platform::Value> received;
  // The stream keeps no message borders: one recv may bring part of a frame or both frames. The
  // list counts as one root, hence 2 and not 3.
  while (received.size() < 2) {
    std::uint8_t buffer[4096];
    const auto n = ::recv(peer_.get(), buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    reader.append(std::span<const std::uint8_t>(buffer, static_cast<std::size_t>(n)));
    for (auto r = reader.next(); r.kind == foundation::IPCFrameReader::Result::Kind::Message;
         r = reader.next())
      received.push_back(r.message);
  }
  EXPECT_EQ(received[0], platform::Value(typed("ScanStart")));
  EXPECT_EQ(received[1], platform::Value(platform::Array{typed("A"), typed("B")}));

  try {
    connection_->sendMessage(Dictionary{{"nothing", platform::Value()}});
    ADD_FAILURE() << "a message holding null was sent";
  } catch (const foundation::IPCSerializationError& error) {
    EXPECT_STREQ(error.name(), "NSPropertyListSerializationError");
    EXPECT_STREQ(error.what(), "NSPropertyListSerializationError");
  }

  // Called directly, close() tells the delegate on this thread before it returns, so the count can
  // be checked without running the loop.
  connection_->close();
  EXPECT_EQ(delegate_->terminated, 1);
  connection_->sendMessage(typed("Late"));  // nothing happens on a closed connection
  EXPECT_TRUE(connection_->flushOutput());
  std::uint8_t byte;
  EXPECT_EQ(::recv(peer_.get(), &byte, 1, 0), 0);
}

TEST_F(IPCConnectionTest, OlderSystemsWriteWholeFramesThroughTheHandle) {
  // The version is read once, in the connection's constructor, so it must be set before SetUp()
  // builds a new one; 10.6 falls short of the 10.7 threshold.
  platform::ScopedOsVersion snowLeopard({10, 6, 8});
  SetUp();
  EXPECT_FALSE(connection_->isRunningOnLionOrGreater());
  connection_->sendMessage(Dictionary{{"MessageType", "Big"}, {"Blob", Data(5000, 3)}});
  EXPECT_TRUE(connection_->flushOutput());
  const Data expected = frameOf(platform::Value(Dictionary{{"MessageType", "Big"}, {"Blob", Data(5000, 3)}}));
  Data received(expected.size());
  ASSERT_EQ(::recv(peer_.get(), received.data(), received.size(), MSG_WAITALL),
            static_cast<ssize_t>(expected.size()));
  EXPECT_EQ(received, expected);
}

TEST_F(IPCConnectionTest, ADelegateMayCloseAndDropTheConnectionWhileItIsHandedAMessage) {
  struct Closer : foundation::IPCConnectionDelegate {
    std::shared_ptr<IPCConnection>* owner = nullptr;
    int received = 0;
    int terminated = 0;
    void connection(IPCConnection& connection, const Dictionary&) override {
      ++received;
      connection.close();
      // Drops the fixture's reference in the middle of delivery. The watch's handler holds a
      // shared_ptr of its own, so the object lives until readAvailable() has returned.
      owner->reset();
    }
    void connectionTerminated(IPCConnection&) override { ++terminated; }
  };
  auto closer = std::make_shared<Closer>();
  closer->owner = &connection_;
  connection_->setDelegate(closer);
  const Data a = frameOf(typed("A"));
  ASSERT_EQ(::send(peer_.get(), a.data(), a.size(), 0), static_cast<ssize_t>(a.size()));
  // Both frames are waiting before the loop first runs, so a second delivery would show if
  // processInput() went on after the close.
  ASSERT_EQ(::send(peer_.get(), a.data(), a.size(), 0), static_cast<ssize_t>(a.size()));
  EXPECT_TRUE(runUntil([&] { return !connection_; }));
  EXPECT_EQ(closer->received, 1);
  EXPECT_EQ(closer->terminated, 1);
}

TEST(IPCConnectionVocabulary, SocketPathsResolveBelowTheSystemRoot) {
  testkit::SandboxRoot root;
  EXPECT_EQ(foundation::scanServerSocketPath(), platform::systemPath("/var/run/com.quarix.qav.scan"));
  EXPECT_EQ(foundation::quarantineServerSocketPath(),
            platform::systemPath("/var/run/com.quarix.qav.quarantine"));
}

// ---- Sockets and peers in other processes ----

class SocketPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_ = root_.path() / "system.log";
    logEnv_.emplace("QUARIX_SYSLOG_FILE", log_.c_str());
    socketPath_ = (root_.makeDir("/var/run") / "com.quarix.qav.scan").string();
  }

  std::unique_ptr<testkit::StandInProcess> startPeer(std::vector<std::string> arguments) {
    auto peer = std::make_unique<testkit::StandInProcess>(SOCKMSG_TEST_PEER, std::move(arguments));
    EXPECT_TRUE(peer->waitReady());
    return peer;
  }

  std::shared_ptr<IPCConnection> connect() {
    auto fd = IPCConnection::clientSocketForPath(socketPath_);
    EXPECT_TRUE(fd);
    return IPCConnection::createWithFileHandle(std::move(fd), delegate_, loop_);
  }

  bool logHas(const std::string& text) {
    std::ifstream in(log_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str().find(text) != std::string::npos;
  }

  bool waitForLog(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < deadline) {
      if (logHas(text)) return true;
      // Turning the loop between looks, rather than sleeping, lets the connection read and close
      // while the log line is awaited.
      loop_.runFor(std::chrono::milliseconds(20));
    }
    return false;
  }

  testkit::SandboxRoot root_;
  std::filesystem::path log_;
  std::optional<testkit::ScopedEnv> logEnv_;
  std::string socketPath_;
  platform::RunLoop loop_;
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(SocketPeerTest, ALiveServerKeepsItsSocketAndAStaleOneIsReplaced) {
  auto server = startPeer({"serve", socketPath_});
  EXPECT_FALSE(IPCConnection::serverSocketForPath(socketPath_, 0));
  // The first server still answers at its path.
  auto connection = connect();
  ASSERT_TRUE(connection);
  EXPECT_TRUE(loop_.runFor(kPatience, [&] { return !delegate_->types.empty(); }));
  EXPECT_EQ(delegate_->types, std::vector<std::string>{"ScanIdle"});
  connection->close();

  // A server that died leaves its socket file behind: the next one takes it.
  server->kill();
  // A killed server cannot unlink its socket, so the file stays; without it the next call would
  // bind to a free path and prove nothing about replacement.
  ASSERT_TRUE(std::filesystem::is_socket(socketPath_));
  auto listener = IPCConnection::serverSocketForPath(socketPath_, 0);
  ASSERT_TRUE(listener);
  // Connecting succeeds though nobody calls accept, because the kernel completes connections into
  // the listen backlog.
  EXPECT_TRUE(IPCConnection::clientSocketForPath(socketPath_));
}

TEST_F(SocketPeerTest, SocketSetUpEdgeCases) {
  // Anything at the path that is not a socket is left alone.
  const std::string file = socketPath_ + ".file";
  std::ofstream(file) << "keep";
  EXPECT_FALSE(IPCConnection::serverSocketForPath(file, 0));
  EXPECT_TRUE(std::filesystem::is_regular_file(file));

  // The mask applies to the socket file only, for the bind.
  const mode_t before = ::umask(022);
  auto listener = IPCConnection::serverSocketForPath(socketPath_, 077);
  ASSERT_TRUE(listener);
  struct stat st {};
  ASSERT_EQ(::stat(socketPath_.c_str(), &st), 0);
  // A socket file starts from 0777, so mask 077 leaves 0700, while the process's own 022 would
  // have left 0755.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // umask answers the mask it replaces: 022 shows that serverSocketForPath put it back, and the
  // same call restores the one from before the test.
  EXPECT_EQ(::umask(before), 022u);

  // Paths the socket address cannot hold, and nobody listening.
  const std::string tooLong = "/tmp/" + std::string(platform::ipc::maxSocketPathLength(), 'x');
  EXPECT_FALSE(IPCConnection::clientSocketForPath(tooLong));
  EXPECT_FALSE(IPCConnection::serverSocketForPath(tooLong, 0));
  // On a fresh thread, whose log client opens on this test's log file.
  std::thread([&] { EXPECT_FALSE(IPCConnection::clientSocketForPath(socketPath_ + ".none")); }).join();
  EXPECT_TRUE(waitForLog("QAVIPC failed to connect to " + socketPath_ + ".none"));
}

TEST_F(SocketPeerTest, CloseRightAfterQueuedWritesDeliversThem) {
  auto peer = startPeer({"stall", socketPath_, "0"});
  auto connection = connect();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(peer->waitFor("stalled"));
  // More than the socket holds, so messages are still queued when close is called.
  constexpr int kCount = 600;
  for (int i = 0; i < kCount; ++i) connection->sendMessage(typed("M" + std::to_string(i)));
  // Must come before close(), which blocks this thread while it flushes for at most a second;
  // messages still queued after that are dropped.
  peer->send("drain");
  connection->close();
  EXPECT_FALSE(connection->isOpen());
  EXPECT_EQ(peer->nextLine(kPatience),
            "drained " + std::to_string(kCount) + " M" + std::to_string(kCount - 1) + " clean");
}

TEST_F(SocketPeerTest, APeerThatStopsReadingMidFrameEndsTheConnection) {
  auto peer = startPeer({"stall", socketPath_, "100"});
  auto connection = connect();
  ASSERT_TRUE(connection);
  connection->sendMessage(Dictionary{{"MessageType", "Big"}, {"Blob", Data(4 * 1024 * 1024, 7)}});
  // The writer gives up part-way through the frame, so the connection ends on its loop.
  EXPECT_TRUE(loop_.runFor(kPatience, [&] { return delegate_->terminated == 1; }));
  EXPECT_FALSE(connection->isOpen());
  EXPECT_TRUE(logHas("[IPCConnection dataOutputThread] write failed"));
  // Logged before writeBatch() shuts the socket down, and that shutdown is what wakes the reader
  // to close, so no wait is needed here.
  EXPECT_TRUE(logHas("[IPCConnection dataOutputThread] failed to send message"));
  ASSERT_TRUE(peer->waitFor("stalled"));
  peer->send("drain");
  EXPECT_TRUE(peer->waitFor("drained 0 - partial"));
}

TEST_F(SocketPeerTest, ABatchThatFailsBeforeItsFirstByteKeepsTheConnectionFramed) {
  auto peer = startPeer({"stall", socketPath_, "0"});
  auto connection = connect();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(peer->waitFor("stalled"));
  // Small frames go out whole or not at all, so the socket fills up at a frame boundary.
  for (int i = 0; i < 5000; ++i) connection->sendMessage(typed("M" + std::to_string(i)));
  EXPECT_TRUE(waitForLog("[IPCConnection dataOutputThread] failed to send message"));
  EXPECT_TRUE(connection->isOpen());
  // The failing frame had sent no byte, so writeBatch() drops the batch without a shutdown and the
  // output thread goes back to its queue.
  EXPECT_EQ(delegate_->terminated, 0);

  peer->send("drain");
  connection->sendMessage(typed("After"));
  connection->close();
  const auto line = peer->nextLine(kPatience);
  ASSERT_TRUE(line);
  // How many frames got out before the failure depends on the socket's buffer, so the count is
  // left open; After as the last message and the word clean show that the framing held.
  EXPECT_THAT(*line, ::testing::MatchesRegex("drained [0-9]+ After clean"));
}

}  // namespace
