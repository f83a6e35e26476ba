/*
 * Turns frames into length-prefixed bytes and cuts a received byte stream back into frames. Bytes
 * enter through `feed`, or through `space` and `commit` when the caller reads straight into the
 * buffer, and wait between `start_` and `end_`. Descriptors wait in a queue of their own, matched
 * to frames only by the count in each header. `peek` checks and describes the first frame; `next`
 * copies it out and `drop` discards it, both through `advance`. A malformed header sets `failed_`,
 * which stays set.
 */
#include "platform/ipc/Frame.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/codec/Endian.h"

namespace platform::ipc {

namespace {

// Must match the range of Frame::Kind: a kind added there is refused by `peek` until this is
// widened.
bool knownKind(std::uint8_t kind) { return kind >= 1 && kind <= 5; }

// A receive buffer larger than this is given back once it is empty.
constexpr std::size_t kKeptCapacity = 16 * 1024 * 1024;

}  // namespace

std::vector<std::uint8_t> encodeFrame(const Frame& frame) {
  // The length field does not count itself: a 5-byte selector and a 100-byte payload give 12 + 105
  // = 117, and 121 bytes in all.
  const std::size_t body = kFrameHeaderSize - 4 + frame.selector.size() + frame.payload.size();
  if (body + 4 > kMaxFrameSize || frame.selector.size() > 0xffff) throw std::length_error("frame too large");
  if (frame.fds.size() > kMaxFrameDescriptors) throw std::length_error("too many descriptors in one frame");
  std::vector<std::uint8_t> out;
  out.reserve(body + 4);
  appendBigEndian(out, body, 4);
  out.push_back(static_cast<std::uint8_t>(frame.kind));
  out.push_back(static_cast<std::uint8_t>(frame.fds.size()));
  appendBigEndian(out, frame.selector.size(), 2);
  appendBigEndian(out, frame.sequence, 8);
  out.insert(out.end(), frame.selector.begin(), frame.selector.end());
  out.insert(out.end(), frame.payload.begin(), frame.payload.end());
  return out;
}

void FrameDecoder::feed(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return;
  std::memcpy(space(size).data(), data, size);
  commit(size);
}

std::span<std::uint8_t> FrameDecoder::space(std::size_t size) {
  if (capacity_ - end_ < size) {
    const std::size_t kept = buffered();
    // Moving needs half the buffer already handed out, so at most half is copied. With capacity
    // 100, start 60, end 90 and 20 wanted, 30 bytes move; with start 40 the buffer grows to 200
    // instead.
    if (kept + size <= capacity_ && start_ >= capacity_ / 2) {
      std::memmove(buffer_.get(), buffer_.get() + start_, kept);  // what is left moves to the front
    } else {
      const std::size_t capacity = std::max(kept + size, 2 * capacity_);
      auto larger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
      if (kept > 0) std::memcpy(larger.get(), buffer_.get() + start_, kept);
      buffer_ = std::move(larger);
      capacity_ = capacity;
    }
    start_ = 0;
    end_ = kept;
  }
  return {buffer_.get() + end_, size};
}

void FrameDecoder::feedDescriptors(std::vector<UniqueFd>& fds) {
  for (auto& fd : fds) fds_.push_back(std::move(fd));
  fds.clear();
}

std::size_t FrameDecoder::missing() const {
  if (failed_ || buffered() < 4) return 0;
  const std::size_t size = loadBigEndian(buffer_.get() + start_, 4) + 4;
  // A length over the limit gives 0, so no read is sized by a frame that `peek` will refuse.
  return size > buffered() && size <= maxFrameSize_ ? size - buffered() : 0;
}

std::optional<FrameView> FrameDecoder::peek() {
  if (failed_ || buffered() < kFrameHeaderSize) return std::nullopt;
  const std::uint8_t* head = buffer_.get() + start_;
  const std::size_t body = loadBigEndian(head, 4);
  const std::uint8_t kind = head[4];
  const std::size_t fdCount = head[5];
  const std::size_t selectorLength = loadBigEndian(head + 6, 2);
  // Checked before the body arrives, so a bad header fails at once. The selector must fit in the
  // body, or the payload would end before it starts.
  if (!knownKind(kind) || body + 4 > maxFrameSize_ || body < kFrameHeaderSize - 4 + selectorLength ||
      fdCount > kMaxFrameDescriptors) {
    failed_ = true;
    return std::nullopt;
  }
  if (buffered() < body + 4) return std::nullopt;
  FrameView frame;
  frame.kind = static_cast<Frame::Kind>(kind);
  frame.sequence = loadBigEndian(head + 8, 8);
  const auto* selector = head + kFrameHeaderSize;
  frame.selector = std::string_view(reinterpret_cast<const char*>(selector), selectorLength);
  frame.payload = std::span<const std::uint8_t>(selector + selectorLength, head + body + 4);
  frame.descriptors = fdCount;
  frame.size = body + 4;
  return frame;
}

std::optional<Frame> FrameDecoder::next() {
  const auto view = peek();
  if (!view) return std::nullopt;
  Frame frame;
  frame.kind = view->kind;
  frame.sequence = view->sequence;
  frame.selector.assign(view->selector);
  frame.payload.assign(view->payload.begin(), view->payload.end());
  // When fewer descriptors have arrived than the header counts, the frame comes out with those
  // there are.
  for (std::size_t i = 0; i < view->descriptors && !fds_.empty(); ++i) {
    frame.fds.push_back(std::move(fds_.front()));
    fds_.pop_front();
  }
  // Comes after the copies, because it may free the buffer that `view` points into.
  advance(view->size);
  return frame;
}

void FrameDecoder::drop(const FrameView& frame) {
  for (std::size_t i = 0; i < frame.descriptors && !fds_.empty(); ++i) fds_.pop_front();
  advance(frame.size);
}

void FrameDecoder::advance(std::size_t size) {
  // Frames are handed out from the front without moving the rest; the
  // buffer is kept for the next ones, unless one very large frame made it
  // much larger than what usually arrives.
  start_ += size;
  if (start_ == end_) {
    start_ = end_ = 0;
    if (capacity_ > kKeptCapacity) {
      buffer_.reset();
      capacity_ = 0;
    }
  }
}

}  // namespace platform::ipc
