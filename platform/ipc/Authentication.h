#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace platform::ipc {

// Peer authentication of one connection: each side sends its own data in a
// handshake frame, once, before the first call, and decides on the peer's.
// (The platform asked per message; once per connection is equivalent on a
// stream that nobody else can write into.)
struct Authentication {
  std::vector<std::uint8_t> ownData;
  // Empty: every peer is accepted.
  std::function<bool(const std::vector<std::uint8_t>& peerData)> accept;

  bool accepts(const std::vector<std::uint8_t>& peerData) const { return !accept || accept(peerData); }
};

}  // namespace platform::ipc
