// Feeds arbitrary bytes, cut into pieces whose sizes the input chooses, to the
// frame decoder every socket server of the product runs on what any local
// user sends, and the payloads of the frames it finds to the payload readers.
// The decoder must never crash, never hold more than it was given, never hand
// out more than it holds, and once it fails it must stay failed. Every frame
// it hands out is the bytes it came as.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "platform/ipc/Frame.h"
#include "platform/ipc/Payload.h"

namespace {

void require(bool ok) {
  if (!ok) __builtin_trap();
}

void readPayload(platform::ipc::Frame::Kind kind, std::span<const std::uint8_t> payload) {
  using Kind = platform::ipc::Frame::Kind;
  if (kind == Kind::Reply) (void)platform::ipc::decodeResultPayload(payload);
  if (kind == Kind::Exception) (void)platform::ipc::decodeExceptionPayload(payload);
  if (kind == Kind::Call || kind == Kind::OneWayCall)
    (void)platform::ipc::decodePayload(std::vector<std::uint8_t>(payload.begin(), payload.end()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the piece size (1 to 256 bytes), the second a frame
  // limit below the largest (or none) and whether frames are peeked or taken.
  const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  const std::uint8_t mode = data[1];
  data += 2;
  size -= 2;
  platform::ipc::FrameDecoder decoder;
  if (mode & 0x80) decoder.setMaxFrameSize(static_cast<std::size_t>(mode & 0x3f) * 64);
  const bool peeking = mode & 0x40;
  std::size_t given = 0, taken = 0;
  bool failed = false;
  while (given < size) {
    const std::size_t n = std::min(piece, size - given);
    if (given % 2) {
      decoder.feed(data + given, n);
    } else {
      auto room = decoder.space(n);
      std::memcpy(room.data(), data + given, n);
      decoder.commit(n);
    }
    given += n;
    for (;;) {
      require(decoder.buffered() == given - taken);
      std::size_t frameSize = 0;
      if (peeking) {
        const auto view = decoder.peek();
        if (!view) break;
        require(view->size <= decoder.buffered() && view->payload.size() < view->size);
        readPayload(view->kind, view->payload);
        frameSize = view->size;
        decoder.drop(*view);
      } else {
        const auto frame = decoder.next();
        if (!frame) break;
        require(frame->fds.empty());  // none were given
        const auto bytes = platform::ipc::encodeFrame(*frame);
        frameSize = bytes.size();
        // Byte 5 counts the descriptors the sender announced; none came.
        require(frameSize <= given - taken && std::memcmp(bytes.data(), data + taken, 5) == 0 &&
                std::memcmp(bytes.data() + 6, data + taken + 6, frameSize - 6) == 0);
        readPayload(frame->kind, frame->payload);
      }
      taken += frameSize;
    }
    if (failed) require(decoder.failed());
    failed = decoder.failed();
    if (failed) require(!decoder.peek() && decoder.missing() == 0);
  }
  return 0;
}
