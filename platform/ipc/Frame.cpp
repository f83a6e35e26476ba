#include "platform/ipc/Frame.h"

#include <stdexcept>

namespace platform::ipc {

namespace {

void putBig(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint64_t getBig(const std::uint8_t* in, int bytes) {
  std::uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

bool knownKind(std::uint8_t kind) { return kind >= 1 && kind <= 5; }

}  // namespace

std::vector<std::uint8_t> encodeFrame(const Frame& frame) {
  const std::size_t body = kFrameHeaderSize - 4 + frame.selector.size() + frame.payload.size();
  if (body + 4 > kMaxFrameSize || frame.selector.size() > 0xffff) throw std::length_error("frame too large");
  if (frame.fds.size() > kMaxFrameDescriptors) throw std::length_error("too many descriptors in one frame");
  std::vector<std::uint8_t> out;
  out.reserve(body + 4);
  putBig(out, body, 4);
  out.push_back(static_cast<std::uint8_t>(frame.kind));
  out.push_back(static_cast<std::uint8_t>(frame.fds.size()));
  putBig(out, frame.selector.size(), 2);
  putBig(out, frame.sequence, 8);
  out.insert(out.end(), frame.selector.begin(), frame.selector.end());
  out.insert(out.end(), frame.payload.begin(), frame.payload.end());
  return out;
}

void FrameDecoder::feed(const std::uint8_t* data, std::size_t size) {
  buffer_.insert(buffer_.end(), data, data + size);
}

void FrameDecoder::feedDescriptors(std::vector<UniqueFd>& fds) {
  for (auto& fd : fds) fds_.push_back(std::move(fd));
  fds.clear();
}

std::optional<Frame> FrameDecoder::next() {
  if (failed_ || buffered() < kFrameHeaderSize) return std::nullopt;
  const std::uint8_t* head = buffer_.data() + start_;
  const std::size_t body = getBig(head, 4);
  const std::uint8_t kind = head[4];
  const std::size_t fdCount = head[5];
  const std::size_t selectorLength = getBig(head + 6, 2);
  if (!knownKind(kind) || body + 4 > maxFrameSize_ || body < kFrameHeaderSize - 4 + selectorLength ||
      fdCount > kMaxFrameDescriptors) {
    failed_ = true;
    return std::nullopt;
  }
  if (buffered() < body + 4) return std::nullopt;
  Frame frame;
  frame.kind = static_cast<Frame::Kind>(kind);
  frame.sequence = getBig(head + 8, 8);
  const auto* selector = head + kFrameHeaderSize;
  frame.selector.assign(selector, selector + selectorLength);
  frame.payload.assign(selector + selectorLength, head + body + 4);
  for (std::size_t i = 0; i < fdCount && !fds_.empty(); ++i) {
    frame.fds.push_back(std::move(fds_.front()));
    fds_.pop_front();
  }
  // Frames are handed out from the front without moving the rest each time;
  // the consumed part is dropped once it is most of the buffer.
  start_ += body + 4;
  if (start_ == buffer_.size()) {
    buffer_.clear();
    start_ = 0;
  } else if (start_ >= 64 * 1024 && start_ * 2 >= buffer_.size()) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(start_));
    start_ = 0;
  }
  return frame;
}

}  // namespace platform::ipc
