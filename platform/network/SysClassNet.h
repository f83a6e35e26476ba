#pragma once

#include <filesystem>
#include <string>

#include "platform/network/NetworkState.h"

// What a link's folder in /sys/class/net tells: its hardware address and its
// type in the platform's names.
namespace platform {

// Type: "IEEE80211" for wireless links (a "wireless" or "phy80211" entry, or
// DEVTYPE=wlan), "Bridge", "Bond" and "VLAN" by DEVTYPE, else by the link's
// hardware type: "Ethernet" (1), "FireWire" (24); empty for any other
// (loopback, tunnels, ...). The address is empty when the file is missing or
// empty or the address is all zeros.
NetworkInterface interfaceFromSysClassNet(const std::filesystem::path& sysClassNet,
                                          const std::string& bsdName);
bool isWirelessLink(const std::filesystem::path& sysClassNet, const std::string& bsdName);

}  // namespace platform
