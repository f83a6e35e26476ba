#pragma once

// For tests of the kernel-extension backends: one request read whole.

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/kext/KextPort.h"

namespace platform::kext::testing {

// The next request's bytes, or nothing (errno tells why).
inline std::optional<std::vector<std::uint8_t>> readRequest(Channel& channel) {
  std::vector<std::uint8_t> buffer(kRequestCapacity);
  const auto n = channel.read(buffer);
  if (n < 0) return std::nullopt;
  buffer.resize(static_cast<std::size_t>(n));
  return buffer;
}

inline scaninfo_s recordOf(const std::vector<std::uint8_t>& request) {
  scaninfo_s record{};
  std::memcpy(&record, request.data(), std::min(request.size(), sizeof record));
  return record;
}

}  // namespace platform::kext::testing
