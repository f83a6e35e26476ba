#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/codec/UniqueFd.h"

namespace platform::ipc {

// One message on a connection. The same framing serves distributed objects
// (synchronous calls) and XPC (asynchronous calls with reply queues).
//
// Wire form, big-endian:
//   u32 length of everything that follows
//   u8  kind, u8 descriptor count, u16 selector length, u64 sequence
//   selector bytes (UTF-8), payload bytes (a binary property list or, for a
//   handshake, the peer's authentication data)
// Descriptors travel beside the frame's first byte with SCM_RIGHTS.
struct Frame {
  enum class Kind : std::uint8_t {
    Handshake = 1,
    Call = 2,
    OneWayCall = 3,
    Reply = 4,
    Exception = 5,
  };

  Kind kind = Kind::Call;
  std::uint64_t sequence = 0;
  std::string selector;
  std::vector<std::uint8_t> payload;
  std::vector<UniqueFd> fds;
};

// A complete frame as it lies in a decoder's buffer, valid until the decoder
// is used again: its payload can be read without being copied out first.
struct FrameView {
  Frame::Kind kind = Frame::Kind::Call;
  std::uint64_t sequence = 0;
  std::string_view selector;
  std::span<const std::uint8_t> payload;
  std::size_t descriptors = 0;
  std::size_t size = 0;  // of the whole frame
};

// Frames larger than this are refused (both ways).
constexpr std::size_t kMaxFrameSize = 64 * 1024 * 1024;
constexpr std::size_t kMaxFrameDescriptors = 16;
constexpr std::size_t kFrameHeaderSize = 4 + 1 + 1 + 2 + 8;

// The bytes of a frame (descriptors are not part of them). Throws
// std::length_error for a frame that is too large or carries too many descriptors.
std::vector<std::uint8_t> encodeFrame(const Frame& frame);

// Cuts a byte stream (with the descriptors that came with it) into frames.
// One thread at a time (FrameChannel holds it under its receive lock).
class FrameDecoder {
 public:
  void feed(const std::uint8_t* data, std::size_t size);
  void feedDescriptors(std::vector<UniqueFd>& fds);
  // The next complete frame, or nothing yet. Sets `failed()` on a malformed
  // stream (unknown kind, a frame larger than the limit); nothing more is
  // produced then.
  std::optional<Frame> next();
  // The same frame without taking it: it stays first until `drop`.
  std::optional<FrameView> peek();
  // Takes the frame `peek` answered; descriptors that came with it are closed.
  void drop(const FrameView& frame);
  bool failed() const { return failed_; }
  // Room for `size` more bytes at the end, not initialised (the buffer is
  // kept from frame to frame); `commit` says how many of them arrived.
  std::span<std::uint8_t> space(std::size_t size);
  void commit(std::size_t size) { end_ += size; }
  // Bytes received and not yet handed out as frames.
  std::size_t buffered() const { return end_ - start_; }
  // Bytes the frame begun still misses (0 while its header is incomplete).
  std::size_t missing() const;
  // Frames larger than this (at most kMaxFrameSize) fail the stream as soon
  // as their header arrives.
  void setMaxFrameSize(std::size_t size) { maxFrameSize_ = size < kMaxFrameSize ? size : kMaxFrameSize; }

 private:
  std::size_t maxFrameSize_ = kMaxFrameSize;
  std::unique_ptr<std::uint8_t[]> buffer_;
  std::size_t capacity_ = 0;
  std::size_t start_ = 0;  // of the first byte not handed out
  std::size_t end_ = 0;    // of the bytes received
  std::deque<UniqueFd> fds_;
  bool failed_ = false;

  void advance(std::size_t size);
};

}  // namespace platform::ipc
