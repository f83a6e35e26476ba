/*
 * Checks the frame and payload codecs in memory, without a socket. Encoded frames are fed to a
 * FrameDecoder and taken out as owned frames with next, or read in place with peek and then
 * released with drop. The payload tests turn values into bytes and back. The program also replaces
 * the global operator new with a counting one, and the last test compares the counter before and
 * after a decode, so nothing else may allocate within that stretch.
 */
#include "platform/ipc/Frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/ipc/Payload.h"

using platform::ipc::Frame;
using platform::ipc::FrameDecoder;

// Every allocation of this program is counted, so that a test can tell what
// a decode allocates.
namespace {
std::atomic<std::size_t> gAllocations{0};
}  // namespace

// The standard array form of new calls this one, so arrays are counted as well. A size of 0 asks
// malloc for 1 byte, because malloc(0) may return null and would then look like a failure.
void* operator new(std::size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

TEST(Frame, RoundTripsWhenFedByteByByte) {
  Frame call;
  call.kind = Frame::Kind::Call;
  // Eight different bytes, so a swapped or lost byte would change the number.
  call.sequence = 0x0102030405060708ull;
  call.selector = "objectForKey:";
  call.payload = {1, 2, 3, 0, 255};
  Frame empty;
  empty.kind = Frame::Kind::Handshake;
  auto bytes = platform::ipc::encodeFrame(call);
  auto more = platform::ipc::encodeFrame(empty);
  bytes.insert(bytes.end(), more.begin(), more.end());
  FrameDecoder decoder;
  std::vector<Frame> frames;
  for (auto byte : bytes) {
    // With one byte at a time, next must answer nothing until a frame is complete, and the second
    // frame must start exactly where the first ended.
    decoder.feed(&byte, 1);
    while (auto frame = decoder.next()) frames.push_back(std::move(*frame));
  }
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].kind, Frame::Kind::Call);
  EXPECT_EQ(frames[0].sequence, call.sequence);
  EXPECT_EQ(frames[0].selector, call.selector);
  EXPECT_EQ(frames[0].payload, call.payload);
  EXPECT_EQ(frames[1].kind, Frame::Kind::Handshake);
  EXPECT_TRUE(frames[1].payload.empty());
  EXPECT_FALSE(decoder.failed());
}

TEST(Frame, MalformedStreamsFailInsteadOfAllocating) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"unknown kind", {0, 0, 0, 12, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"length beyond the limit", {0xff, 0xff, 0xff, 0xff, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"selector longer than the frame", {0, 0, 0, 12, 2, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"too many descriptors", {0, 0, 0, 12, 2, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    // A fresh decoder for each case, so one case's failure cannot pass for another's.
    FrameDecoder decoder;
    decoder.feed(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(decoder.next()) << c.what;
    // An incomplete frame also makes next answer nothing; only failed tells a malformed stream
    // from one that needs more bytes.
    EXPECT_TRUE(decoder.failed()) << c.what;
  }
}

TEST(Payload, KeepsAbsentArgumentsInPlace) {
  using platform::Value;
  // Nulls at both ends show that positions survive: the list travels as "a" = ["", "key", -5, ""]
  // with "n" = [0, 3].
  std::vector<Value> arguments{Value(), Value("key"), Value(std::int64_t{-5}), Value()};
  auto decoded = platform::ipc::decodePayload(platform::ipc::encodePayload(arguments));
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 4u);
  EXPECT_TRUE((*decoded)[0].isNull());
  EXPECT_EQ((*decoded)[1], Value("key"));
  EXPECT_EQ((*decoded)[2], Value(std::int64_t{-5}));
  EXPECT_TRUE((*decoded)[3].isNull());
  EXPECT_FALSE(platform::ipc::decodePayload({1, 2, 3}));
}

// A reply's result is read where the frame lies in the decoder's buffer, and
// a small one allocates nothing beyond its own value (once the thread's
// reader has run).
TEST(Payload, AReplysResultIsDecodedInPlaceWithNoAllocationBeyondItsValue) {
  using platform::Value;
  struct Case {
    const char* what;
    Value result;
    std::size_t allocations;
  };
  const Case cases[] = {
      {"null", Value(), 0},
      {"integer", Value(7), 0},
      {"short text", Value("short"), 0},
      {"text beyond the short form", Value(std::string(40, 'x')), 1},
      {"dictionary of two", Value(platform::Dictionary{{"a", 1}, {"b", "x"}}), 1},  // its entries
      {"list of two", Value(platform::Array{Value(1), Value("two")}), 1},           // its elements
  };
  for (const Case& c : cases) {
    Frame reply;
    reply.kind = Frame::Kind::Reply;
    reply.sequence = 9;
    reply.payload = platform::ipc::encodePayload({c.result});
    const auto bytes = platform::ipc::encodeFrame(reply);
    FrameDecoder decoder;
    decoder.feed(bytes.data(), bytes.size());
    // The same frame is fed twice. The first copy warms up the thread's reader, and the second is
    // the one measured.
    decoder.feed(bytes.data(), bytes.size());
    auto first = decoder.peek();
    ASSERT_TRUE(first) << c.what;
    EXPECT_EQ(platform::ipc::decodeResultPayload(first->payload), c.result) << c.what;
    decoder.drop(*first);
    // Taken after the first copy is dropped, so the difference covers just the second peek and its
    // decode.
    const std::size_t before = gAllocations.load();
    auto second = decoder.peek();
    ASSERT_TRUE(second) << c.what;
    EXPECT_EQ(second->kind, Frame::Kind::Reply);
    EXPECT_EQ(second->sequence, 9u);
    auto result = platform::ipc::decodeResultPayload(second->payload);
    EXPECT_EQ(gAllocations.load() - before, c.allocations) << c.what;
    ASSERT_TRUE(result) << c.what;
    EXPECT_EQ(*result, c.result) << c.what;
    // Dropped only after the decode, since the peeked payload lies in the decoder's buffer.
    decoder.drop(*second);
    EXPECT_EQ(decoder.buffered(), 0u) << c.what;
    EXPECT_FALSE(decoder.peek()) << c.what;
  }
}

}  // namespace
