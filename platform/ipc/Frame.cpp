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
  if (failed_ || buffer_.size() < kFrameHeaderSize) return std::nullopt;
  const std::size_t body = getBig(buffer_.data(), 4);
  const std::uint8_t kind = buffer_[4];
  const std::size_t fdCount = buffer_[5];
  const std::size_t selectorLength = getBig(buffer_.data() + 6, 2);
  if (!knownKind(kind) || body + 4 > kMaxFrameSize || body < kFrameHeaderSize - 4 + selectorLength ||
      fdCount > kMaxFrameDescriptors) {
    failed_ = true;
    return std::nullopt;
  }
  if (buffer_.size() < body + 4) return std::nullopt;
  Frame frame;
  frame.kind = static_cast<Frame::Kind>(kind);
  frame.sequence = getBig(buffer_.data() + 8, 8);
  const auto* selector = buffer_.data() + kFrameHeaderSize;
  frame.selector.assign(selector, selector + selectorLength);
  frame.payload.assign(selector + selectorLength,
                       static_cast<const std::uint8_t*>(buffer_.data() + body + 4));
  for (std::size_t i = 0; i < fdCount && !fds_.empty(); ++i) {
    frame.fds.push_back(std::move(fds_.front()));
    fds_.pop_front();
  }
  buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(body + 4));
  return frame;
}

}  // namespace platform::ipc
