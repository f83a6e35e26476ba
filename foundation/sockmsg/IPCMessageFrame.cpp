/*
 * Turns a value into a length-prefixed frame and takes such frames back off a stream. The reader
 * has two states: expectLength_ at 0 means a prefix is due, otherwise that many payload bytes are.
 * append() adds at the tail, next() moves consumed_ forward, and a stored failure ends the work of
 * both.
 */
#include "foundation/sockmsg/IPCMessageFrame.h"

#include "platform/codec/Endian.h"
#include "platform/plist/Plist.h"

namespace foundation {

namespace {
constexpr const char* kNotAPropertyList = "The data couldn't be read because it isn't in the correct format.";
}

std::optional<platform::Data> encodeIPCMessageFrame(const platform::Value& root) {
  auto payload = platform::plist::encode(root, platform::plist::Format::Binary);
  // The limit is tested on the full size before the cast to 32 bits, so an oversized payload
  // cannot wrap to a small length.
  if (!payload || payload->empty() || payload->size() > kIPCMaxPayloadLength) return std::nullopt;
  const auto length = static_cast<std::uint32_t>(payload->size());
  platform::Data frame;
  frame.reserve(kIPCLengthPrefixSize + payload->size());
  platform::appendBigEndian(frame, length, kIPCLengthPrefixSize);
  frame.insert(frame.end(), payload->begin(), payload->end());
  return frame;
}

void IPCFrameReader::append(std::span<const std::uint8_t> bytes) {
  // Once the stream has failed, new bytes are dropped, so the buffer stops growing.
  if (failure_) return;
  input_.insert(input_.end(), bytes.begin(), bytes.end());
}

void IPCFrameReader::consume(std::size_t count) {
  consumed_ += count;
  // Consumed bytes are dropped once they are the larger part of the buffer,
  // so a stream of small messages never copies the buffer per message.
  if (consumed_ == input_.size()) {
    input_.clear();
    consumed_ = 0;
  } else if (consumed_ > input_.size() / 2) {
    // With 100 bytes in the buffer, 50 consumed stay in place, while 51 are erased and the
    // remaining 49 move to the front.
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(consumed_));
    consumed_ = 0;
  }
}

IPCFrameReader::Result IPCFrameReader::next() {
  if (failure_) return *failure_;
  if (expectLength_ == 0) {
    if (bufferedBytes() < kIPCLengthPrefixSize) return {};
    const auto length =
        static_cast<std::uint32_t>(platform::loadBigEndian(input_.data() + consumed_, kIPCLengthPrefixSize));
    consume(kIPCLengthPrefixSize);
    // Refusing 0 also keeps expectLength_ unambiguous, since 0 there means that no prefix has been
    // read yet.
    if (length == 0 || length > kIPCMaxPayloadLength) {
      Result bad;
      bad.kind = Result::Kind::BadLength;
      bad.length = length;
      failure_ = bad;
      return bad;
    }
    expectLength_ = length;
  }
  if (bufferedBytes() < expectLength_) return {};
  const std::span<const std::uint8_t> payload(input_.data() + consumed_, expectLength_);
  // Decoding comes before consume(), because the span points into input_, which consume() may
  // clear or shift.
  auto decoded = platform::plist::decode(payload);
  consume(expectLength_);
  expectLength_ = 0;
  if (!decoded) {
    Result bad;
    bad.kind = Result::Kind::BadPayload;
    bad.error = kNotAPropertyList;
    failure_ = bad;
    return bad;
  }
  Result message;
  message.kind = Result::Kind::Message;
  message.message = std::move(*decoded);
  return message;
}

}  // namespace foundation
