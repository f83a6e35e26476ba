#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/network/Netlink.h"
#include "platform/network/NetworkState.h"

// The wireless details of IEEE 802.11 links, from the kernel's nl80211.
namespace platform {

// The platform's security value (see WirelessState) of a network from what
// its access point announces: the capability field and the information
// elements. RSN and WPA elements tell WPA2, WPA and mixed networks, personal
// (pre-shared key) or enterprise (802.1X); without either, the privacy bit
// tells WEP from an open network. Anything else (SAE or OWE alone, damaged
// elements) answers nothing.
std::optional<int> wirelessSecurity(uint16_t capability, std::string_view elements);

class Nl80211 {
 public:
  // Nothing when the kernel has no nl80211 (no wireless driver loaded).
  static std::optional<Nl80211> open();
  // The network an interface is associated with: nothing unless both its
  // name and its access point's address are known.
  std::optional<WirelessState> associatedState(uint32_t interfaceIndex);

 private:
  Nl80211(netlink::Socket socket, uint16_t family) : socket_(std::move(socket)), family_(family) {}
  netlink::Socket socket_;
  uint16_t family_;
};

}  // namespace platform
