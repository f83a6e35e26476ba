// Feeds arbitrary bytes to the frame reader, cut into pieces whose sizes the
// input chooses: it must never crash, never buffer more than it was given,
// never hold a pending length outside the frame limits, and once it reports a
// bad frame it must keep reporting it. Every message it hands out must encode
// again as a frame.
#include <cstddef>
#include <cstdint>

#include "foundation/sockmsg/IPCMessageFrame.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using Kind = foundation::IPCFrameReader::Result::Kind;
  if (size == 0) return 0;
  // The first byte picks the piece size (1 to 256 bytes).
  const std::size_t piece = static_cast<std::size_t>(data[0]) + 1;
  ++data;
  --size;
  foundation::IPCFrameReader reader;
  std::size_t given = 0;
  bool failed = false;
  for (std::size_t at = 0; at < size; at += piece) {
    const std::size_t count = size - at < piece ? size - at : piece;
    reader.append(std::span<const std::uint8_t>(data + at, count));
    given += count;
    while (true) {
      const auto result = reader.next();
      if (reader.bufferedBytes() > given) __builtin_trap();
      if (reader.expectLength() > foundation::kIPCMaxPayloadLength) __builtin_trap();
      if (result.kind == Kind::NeedMore) {
        if (failed) __builtin_trap();
        break;
      }
      if (result.kind != Kind::Message) {
        failed = true;
        break;
      }
      if (failed) __builtin_trap();
      (void)foundation::encodeIPCMessageFrame(result.message);
    }
  }
  return 0;
}
