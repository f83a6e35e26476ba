/*
 * Runs FrameChannel over a connected socket pair with both ends in this process. Frames go out
 * through send under a deadline and come back either from receive or, once a channel is started,
 * through callbacks on a run loop. One test writes raw bytes to the descriptor instead, so the
 * reader meets a stream the encoder did not make.
 */
#include "platform/ipc/FrameChannel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

using namespace std::chrono_literals;
namespace ipc = platform::ipc;

namespace {

struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    a = std::make_shared<ipc::FrameChannel>(platform::UniqueFd(fds[0]));
    b = std::make_shared<ipc::FrameChannel>(platform::UniqueFd(fds[1]));
  }
  std::shared_ptr<ipc::FrameChannel> a, b;
};

// Far more time than a passing exchange needs, so it only turns a hang into a failure.
ipc::Deadline soon() { return std::chrono::steady_clock::now() + 20s; }

TEST(FrameChannel, DescriptorsTravelWithTheirFrame) {
  Pair pair;
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ipc::Frame frame;
  frame.kind = ipc::Frame::Kind::Call;
  frame.sequence = 3;
  frame.selector = "scanHandle:withLength:forPath:withReply:";
  // The frame owns the read end from here, so only the write end is closed by hand below.
  frame.fds.emplace_back(pipeFds[0]);
  ASSERT_TRUE(pair.a->send(frame, soon()));
  auto received = pair.b->receive(soon());
  ASSERT_TRUE(received);
  ASSERT_EQ(received->fds.size(), 1u);
  // The received descriptor is the pipe's read end: what we write comes out of it.
  ASSERT_EQ(::write(pipeFds[1], "z", 1), 1);
  char byte = 0;
  ASSERT_EQ(::read(received->fds[0].get(), &byte, 1), 1);
  EXPECT_EQ(byte, 'z');
  ::close(pipeFds[1]);
  EXPECT_EQ(pair.b->peer()->pid, ::getpid());
}

TEST(FrameChannel, ReceiveTimesOutThenReportsTheClose) {
  Pair pair;
  // Cleared first so that ETIMEDOUT below can only come from the receive.
  errno = 0;
  EXPECT_FALSE(pair.b->receive(std::chrono::steady_clock::now() + 10ms));
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_TRUE(pair.b->isOpen());
  EXPECT_FALSE(pair.b->peerHasClosed());
  ipc::Frame last;
  last.kind = ipc::Frame::Kind::OneWayCall;
  ASSERT_TRUE(pair.a->send(last, soon()));
  pair.a->close();
  // A frame that arrived before the close is still handed out.
  EXPECT_TRUE(pair.b->receive(soon()));
  // The frame sent before the close is used up, so this receive meets the end of the stream, and
  // the channel then counts as closed.
  EXPECT_FALSE(pair.b->receive(soon()));
  EXPECT_FALSE(pair.b->isOpen());
  EXPECT_FALSE(pair.a->send(last, soon()));
}

TEST(FrameChannel, StartedChannelsDeliverFramesThenTheCloseOnTheirLoop) {
  Pair pair;
  platform::RunLoop loop;
  std::vector<std::uint64_t> sequences;
  int closes = 0;
  // The callbacks run on the loop, which this thread drives through runFor, so the captured vector
  // and counter need no lock.
  pair.b->start(
      loop, [&](ipc::Frame frame) { sequences.push_back(frame.sequence); }, [&] { ++closes; });
  // From another thread: frames larger than the socket's buffer need the reader.
  std::thread sender([&] {
    for (std::uint64_t i = 1; i <= 3; ++i) {
      ipc::Frame frame;
      frame.sequence = i;
      frame.payload.assign(300'000, 7);
      EXPECT_TRUE(pair.a->send(frame, soon()));
    }
  });
  ASSERT_TRUE(loop.runFor(20s, [&] { return sequences.size() == 3; }));
  sender.join();
  EXPECT_EQ(sequences, (std::vector<std::uint64_t>{1, 2, 3}));
  pair.a->close();
  EXPECT_TRUE(loop.runFor(20s, [&] { return closes == 1; }));
  // Extra turns of the loop give a wrongly repeated close callback time to show up.
  loop.runFor(20ms);
  EXPECT_EQ(closes, 1);
}

TEST(FrameChannel, AMalformedStreamClosesTheChannel) {
  Pair pair;
  const std::uint8_t garbage[16] = {0, 0, 0, 12, 99};
  ASSERT_EQ(::write(pair.a->fd(), garbage, sizeof garbage), static_cast<ssize_t>(sizeof garbage));
  EXPECT_FALSE(pair.b->receive(soon()));
  EXPECT_FALSE(pair.b->isOpen());
}

}  // namespace
