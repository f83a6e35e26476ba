// Feeds arbitrary bytes to the reader of signature files. What it accepts is
// written again; that text must read back to the same signature, and write
// the same text once more.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/codesign/DetachedSignature.h"

namespace cs = platform::codesign;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto signature = cs::DetachedSignature::parse(text);
  if (!signature) return 0;
  const std::string written = signature->serialize();
  const auto again = cs::DetachedSignature::parse(written);
  if (!again || again->identifier != signature->identifier || again->digest != signature->digest ||
      again->signature != signature->signature || again->chain.size() != signature->chain.size() ||
      again->serialize() != written)
    __builtin_trap();
  return 0;
}
