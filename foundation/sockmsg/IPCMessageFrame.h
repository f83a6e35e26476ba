#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/value/Value.h"

// The wire form of an IPCConnection message, the same in both directions:
// a 4-byte big-endian payload length (1 to kIPCMaxPayloadLength), then the
// payload, a binary property list whose root is a dictionary or an array of
// dictionaries. Messages follow one another without padding.
namespace foundation {

inline constexpr std::size_t kIPCLengthPrefixSize = 4;
inline constexpr std::uint32_t kIPCMaxPayloadLength = 0x0FFFFFFF;

// The frame of one message root, or nothing when it cannot be serialised as
// a binary property list or would be too long to frame.
std::optional<platform::Data> encodeIPCMessageFrame(const platform::Value& root);

// Takes frames off a byte stream as bytes arrive. The buffer grows with what
// is received, never ahead of it, so an announced length costs nothing until
// its bytes come. Not thread-safe: one reader per connection.
class IPCFrameReader {
 public:
  struct Result {
    enum class Kind {
      NeedMore,    // no complete frame buffered
      Message,     // `message` holds the decoded root (any property-list type)
      BadLength,   // `length` is 0 or above kIPCMaxPayloadLength
      BadPayload,  // the payload is not a property list; `error` says so
    };
    Kind kind = Kind::NeedMore;
    platform::Value message;
    std::uint32_t length = 0;
    std::string error;
  };

  void append(std::span<const std::uint8_t> bytes);
  // The next message, or why there is none. After BadLength or BadPayload the
  // stream has lost its framing and the reader answers the same for ever.
  Result next();

  // Payload length of the frame being received; 0 while its prefix is awaited.
  std::uint64_t expectLength() const { return expectLength_; }
  // Bytes received and not yet consumed.
  std::size_t bufferedBytes() const { return input_.size() - consumed_; }

 private:
  void consume(std::size_t count);

  platform::Data input_;
  std::size_t consumed_ = 0;
  std::uint64_t expectLength_ = 0;
  std::optional<Result> failure_;
};

}  // namespace foundation
