/*
 * Checks the frame encoder, the stream reader and the two frame writers without a real socket.
 * Reader tests cut encoded or hand-made frames into pieces, append them one at a time and compare
 * the kinds that next() answers. Writer tests run against ScriptedSocket, which plays back a list
 * of accepted sizes and errors while recording requests and waits. The tables depend on the limits
 * in the headers (2048, 500, 5000 and 0x0FFFFFFF), so changing one of those means reworking the
 * numbers here.
 */
#include "foundation/sockmsg/IPCMessageFrame.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "foundation/sockmsg/IPCFrameWriter.h"
#include "platform/plist/Plist.h"

namespace {

using foundation::FrameWriteResult;
using foundation::IPCFrameReader;
using Kind = IPCFrameReader::Result::Kind;

// The optional is dereferenced unchecked, so pass only roots that can be encoded.
platform::Data frameOf(const platform::Value& root) { return *foundation::encodeIPCMessageFrame(root); }

// The length is given apart from the payload so that a test can announce one that does not match.
// Each cast keeps the low 8 bits: 0x0FFFFFFF becomes 0F FF FF FF.
platform::Data rawFrame(std::uint32_t length, const platform::Data& payload) {
  platform::Data frame{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                       static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  frame.insert(frame.end(), payload.begin(), payload.end());
  return frame;
}

platform::Value typed(const char* type) { return platform::Dictionary{{"MessageType", type}}; }

TEST(IPCMessageFrame, AFrameIsABigEndianLengthAndABinaryPropertyList) {
  const auto frame = frameOf(typed("ScanStart"));
  ASSERT_GT(frame.size(), 4u);
  const std::uint32_t length = (frame[0] << 24) | (frame[1] << 16) | (frame[2] << 8) | frame[3];
  // The prefix counts the payload alone, not its own 4 bytes.
  EXPECT_EQ(length, frame.size() - 4);
  platform::plist::Format format;
  const auto decoded = platform::plist::decode(std::span(frame).subspan(4), &format);
  EXPECT_EQ(format, platform::plist::Format::Binary);
  EXPECT_EQ(decoded, typed("ScanStart"));
  // Null cannot travel.
  EXPECT_FALSE(foundation::encodeIPCMessageFrame(platform::Dictionary{{"k", platform::Value()}}));
}

// What the reader makes of bytes fed in pieces: the results of next() after
// each piece, until it needs more.
struct ReaderCase {
  const char* name;
  std::vector<platform::Data> pieces;
  // Runs parallel to pieces: entry i lists the kinds expected from successive next() calls once
  // piece i has been appended.
  std::vector<std::vector<Kind>> results;
};

// Cuts are offsets from the start of the bytes, in ascending order and no larger than the total.
// The end is added as a last cut, so {3, 10} gives three pieces: [0, 3), [3, 10) and [10, end).
std::vector<platform::Data> split(const platform::Data& bytes, std::vector<std::size_t> cuts) {
  std::vector<platform::Data> pieces;
  std::size_t from = 0;
  cuts.push_back(bytes.size());
  for (std::size_t cut : cuts) {
    pieces.emplace_back(bytes.begin() + from, bytes.begin() + cut);
    from = cut;
  }
  return pieces;
}

platform::Data joined(const platform::Data& a, const platform::Data& b) {
  platform::Data out = a;
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

TEST(IPCFrameReader, TakesFramesOffTheStreamAsTheyComplete) {
  const auto a = frameOf(typed("A"));
  const auto big = frameOf(platform::Dictionary{{"Blob", platform::Data(100000, 7)}});
  // The cuts aim at the state changes in next(): 2 and 3 fall inside the prefix, while 4 ends
  // exactly after it, so the large frame waits with its length known and no payload. The two raw
  // lengths 0x0FFFFFFF and 0x10000000 sit on either side of the limit: the first waits for more
  // bytes, the second fails at once. In the last case a good frame follows the bad one and must
  // not be read.
  const ReaderCase cases[] = {
      {"two_frames_in_one_piece", {joined(a, a)}, {{Kind::Message, Kind::Message, Kind::NeedMore}}},
      {"one_frame_in_three_pieces",
       split(a, {3, 10}),
       {{Kind::NeedMore}, {Kind::NeedMore}, {Kind::Message, Kind::NeedMore}}},
      {"prefix_split", split(a, {2}), {{Kind::NeedMore}, {Kind::Message, Kind::NeedMore}}},
      {"large_frame_in_pieces",
       split(big, {4, 50000}),
       {{Kind::NeedMore}, {Kind::NeedMore}, {Kind::Message, Kind::NeedMore}}},
      {"zero_length", {rawFrame(0, {})}, {{Kind::BadLength}}},
      {"largest_length_waits", {rawFrame(0x0FFFFFFF, {1, 2})}, {{Kind::NeedMore}}},
      {"length_too_big", {rawFrame(0x10000000, {})}, {{Kind::BadLength}}},
      {"not_a_property_list", {rawFrame(3, {'a', 'b', 'c'})}, {{Kind::BadPayload}}},
      {"bad_frame_ends_the_stream", {joined(rawFrame(0, {}), a)}, {{Kind::BadLength, Kind::BadLength}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IPCFrameReader reader;
    ASSERT_EQ(c.pieces.size(), c.results.size());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      reader.append(c.pieces[i]);
      std::vector<Kind> got;
      // next() is called exactly as often as kinds are listed, not until NeedMore, because a
      // failed reader would repeat its failure without end.
      for (std::size_t n = 0; n < c.results[i].size(); ++n) got.push_back(reader.next().kind);
      EXPECT_EQ(got, c.results[i]) << "after piece " << i;
    }
  }
}

TEST(IPCFrameReader, KeepsPendingLengthAndUnconsumedBytes) {
  IPCFrameReader reader;
  const auto a = frameOf(typed("A"));
  // Six bytes are the 4-byte prefix and 2 bytes of payload. next() takes the prefix and remembers
  // the length, so 2 bytes stay buffered while the rest is awaited.
  reader.append(std::span(a).first(6));
  EXPECT_EQ(reader.next().kind, Kind::NeedMore);
  EXPECT_EQ(reader.expectLength(), a.size() - 4);
  EXPECT_EQ(reader.bufferedBytes(), 2u);
  reader.append(std::span(a).subspan(6));
  const auto result = reader.next();
  ASSERT_EQ(result.kind, Kind::Message);
  EXPECT_EQ(result.message, typed("A"));
  EXPECT_EQ(reader.expectLength(), 0u);
  EXPECT_EQ(reader.bufferedBytes(), 0u);

  const auto bad = rawFrame(0x10000000, {});
  reader.append(bad);
  // The refused length is handed back in the result, so a caller can report it.
  EXPECT_EQ(reader.next().length, 0x10000000u);
}

// A socket scripted call by call: a positive step accepts at most that many
// bytes, kRefuse answers EAGAIN, kBreak EPIPE; past the script every write
// is taken whole.
class ScriptedSocket : public foundation::FrameWriteIo {
 public:
  // Both markers are negative so that they cannot be mistaken for a count of accepted bytes.
  static constexpr long kRefuse = -1;
  static constexpr long kBreak = -2;

  explicit ScriptedSocket(std::vector<long> script) : script_(std::move(script)) {}

  ssize_t write(const std::uint8_t*, std::size_t count) override {
    requested.push_back(count);
    // The script position stops at the end, and from then on the step equals the request, which
    // accepts it in full.
    const long step = next_ < script_.size() ? script_[next_++] : static_cast<long>(count);
    // The comma expression sets errno first and then yields -1 as the return value.
    if (step == kRefuse) return errno = EAGAIN, -1;
    if (step == kBreak) return errno = EPIPE, -1;
    // A step larger than the request is cut to it, as a socket never takes more than it was
    // offered.
    const auto taken = std::min<std::size_t>(count, static_cast<std::size_t>(step));
    written += taken;
    return static_cast<ssize_t>(taken);
  }
  void waitForRoom(unsigned microseconds) override {
    ++waits;
    lastWait = microseconds;
  }

  std::vector<std::size_t> requested;
  std::size_t written = 0;
  int waits = 0;
  unsigned lastWait = 0;

 private:
  std::vector<long> script_;
  std::size_t next_ = 0;
};

// Builds a script of `count` refusals followed by the steps in `then`; refusals(4999, {2048})
// refuses 4999 times and then accepts 2048 bytes.
std::vector<long> refusals(int count, std::vector<long> then = {}) {
  std::vector<long> script(static_cast<std::size_t>(count), ScriptedSocket::kRefuse);
  script.insert(script.end(), then.begin(), then.end());
  return script;
}

std::vector<long> after(std::vector<long> first, std::vector<long> then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

TEST(IPCFrameWriter, WritesInPiecesAndGivesUpOnTheFiveThousandthRefusal) {
  struct Case {
    const char* name;
    std::vector<long> script;
    FrameWriteResult result;
    std::size_t written;
    int waits;
    std::vector<std::size_t> firstRequests;
  };
  // A 5004-byte frame splits into 2048, 2048 and 908. If the first write takes just 1000, 4004
  // remain, so the next requests are 2048 and 1956. Waits number one less than the refusals when
  // the writer gives up, because the 5000th returns instead of pausing. In the case of refusals in
  // a row, the 2048 accepted bytes reset the count, so 4999 + 4999 = 9998 waits still end in
  // success.
  const Case cases[] = {
      {"pieces_of_2048", {}, FrameWriteResult::Written, 5004, 0, {2048, 2048, 908}},
      {"partial_writes_continue", {1000}, FrameWriteResult::Written, 5004, 0, {2048, 2048, 1956}},
      {"4999_refusals_then_room", refusals(4999), FrameWriteResult::Written, 5004, 4999, {2048, 2048}},
      {"5000_refusals_before_the_first_byte",
       refusals(5000),
       FrameWriteResult::FailedBeforeFirstByte,
       0,
       4999,
       {2048}},
      {"5000_refusals_mid_frame",
       after({2048}, refusals(5000)),
       FrameWriteResult::FailedMidFrame,
       2048,
       4999,
       {2048, 2048}},
      {"refusals_count_in_a_row",
       after(refusals(4999, {2048}), refusals(4999)),
       FrameWriteResult::Written,
       5004,
       9998,
       {2048}},
      {"broken_before_the_first_byte",
       {ScriptedSocket::kBreak},
       FrameWriteResult::FailedBeforeFirstByte,
       0,
       0,
       {2048}},
      {"broken_mid_frame",
       {2048, ScriptedSocket::kBreak},
       FrameWriteResult::FailedMidFrame,
       2048,
       0,
       {2048, 2048}},
  };
  const platform::Data frame(5004, 0x5a);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSocket socket(c.script);
    EXPECT_EQ(foundation::writeFrameInPieces(socket, frame), c.result);
    EXPECT_EQ(socket.written, c.written);
    EXPECT_EQ(socket.waits, c.waits);
    if (c.waits) {
      EXPECT_EQ(socket.lastWait, 500u);
    }
    // This must stop the case on failure, since the range built next would otherwise run past the
    // end of the recorded requests.
    ASSERT_GE(socket.requested.size(), c.firstRequests.size());
    EXPECT_EQ(std::vector(socket.requested.begin(), socket.requested.begin() + c.firstRequests.size()),
              c.firstRequests);
    for (auto size : socket.requested) EXPECT_LE(size, 2048u);
  }
}

TEST(IPCFrameWriter, TheWholeFrameWriteWaitsAsLongAsItTakes) {
  const platform::Data frame(5004, 0x5a);
  // 6000 refusals exceed the 5000 at which the piecewise writer gives up, which shows that no such
  // limit applies here. The first request is the full 5004 bytes; after 3000 are accepted, the
  // last one asks for the remaining 2004.
  ScriptedSocket patient(refusals(6000, {3000}));
  EXPECT_EQ(foundation::writeFrameWhole(patient, frame), FrameWriteResult::Written);
  EXPECT_EQ(patient.requested.front(), 5004u);
  EXPECT_EQ(patient.requested.back(), 2004u);

  ScriptedSocket broken({3000, ScriptedSocket::kBreak});
  // The 3000 bytes already accepted make the broken pipe a mid-frame failure.
  EXPECT_EQ(foundation::writeFrameWhole(broken, frame), FrameWriteResult::FailedMidFrame);
}

}  // namespace
