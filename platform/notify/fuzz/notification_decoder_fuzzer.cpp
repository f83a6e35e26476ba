// Feeds arbitrary bytes, up to several megabytes, to the decoder every
// observer of distributed notifications runs on what any local user sends:
// it must never crash, overflow its stack or read outside the input. What
// decodes encodes again, and that encoding reads back to the same bytes.
#include <cstddef>
#include <cstdint>

#include "platform/notify/NotificationCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto notification = platform::decodeNotification(data, size);
  if (!notification) return 0;
  const auto encoded = platform::encodeNotification(*notification);
  if (!encoded) return 0;  // dates outside the years 1-9999 read but are not written
  const auto again = platform::decodeNotification(encoded->data(), encoded->size());
  if (!again) __builtin_trap();
  const auto reencoded = platform::encodeNotification(*again);
  if (!reencoded || *reencoded != *encoded) __builtin_trap();
  return 0;
}
