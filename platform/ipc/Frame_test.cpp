#include "platform/ipc/Frame.h"

#include <gtest/gtest.h>

#include "platform/ipc/Payload.h"

using platform::ipc::Frame;
using platform::ipc::FrameDecoder;

namespace {

TEST(Frame, RoundTripsWhenFedByteByByte) {
  Frame call;
  call.kind = Frame::Kind::Call;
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
    FrameDecoder decoder;
    decoder.feed(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(decoder.next()) << c.what;
    EXPECT_TRUE(decoder.failed()) << c.what;
  }
}

TEST(Payload, KeepsAbsentArgumentsInPlace) {
  using platform::Value;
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

}  // namespace
