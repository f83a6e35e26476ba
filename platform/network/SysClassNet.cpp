/*
 * Reads the small text files and entries that the kernel shows for a network link and turns them
 * into an interface's type and hardware address. The folder's root is a parameter, so any
 * directory of the same layout serves. A file that cannot be read counts as empty and does not
 * raise an error.
 */
#include "platform/network/SysClassNet.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace platform {

namespace {

// ARPHRD_ETHER and ARPHRD_IEEE1394.
constexpr int kHardwareEthernet = 1;
constexpr int kHardwareFireWire = 24;

std::string firstLine(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

std::string deviceType(const std::filesystem::path& folder) {
  std::ifstream in(folder / "uevent");
  std::string line;
  while (std::getline(in, line)) {
    // The 8 is the length of "DEVTYPE=", so "DEVTYPE=wlan" gives "wlan".
    if (line.rfind("DEVTYPE=", 0) == 0) return line.substr(8);
  }
  return {};
}

std::string hardwareAddress(const std::filesystem::path& folder) {
  std::string address = firstLine(folder / "address");
  std::transform(address.begin(), address.end(), address.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // all_of holds for an empty range, so a missing address takes the same path as
  // 00:00:00:00:00:00.
  const bool allZeros =
      std::all_of(address.begin(), address.end(), [](char c) { return c == '0' || c == ':'; });
  return allZeros ? std::string() : address;
}

}  // namespace

bool isWirelessLink(const std::filesystem::path& sysClassNet, const std::string& bsdName) {
  const auto folder = sysClassNet / bsdName;
  // With an error code, exists answers false on failure instead of throwing.
  std::error_code ec;
  return std::filesystem::exists(folder / "wireless", ec) ||
         std::filesystem::exists(folder / "phy80211", ec) || deviceType(folder) == "wlan";
}

NetworkInterface interfaceFromSysClassNet(const std::filesystem::path& sysClassNet,
                                          const std::string& bsdName) {
  const auto folder = sysClassNet / bsdName;
  NetworkInterface interface;
  interface.bsdName = bsdName;
  interface.hardwareAddress = hardwareAddress(folder);
  const std::string devtype = deviceType(folder);
  // Wireless links, bridges, bonds and VLANs can also report hardware type 1, so these checks must
  // come before the number is read.
  if (isWirelessLink(sysClassNet, bsdName)) {
    interface.type = kNetworkInterfaceTypeIEEE80211;
  } else if (devtype == "bridge") {
    interface.type = kNetworkInterfaceTypeBridge;
  } else if (devtype == "bond") {
    interface.type = kNetworkInterfaceTypeBond;
  } else if (devtype == "vlan") {
    interface.type = kNetworkInterfaceTypeVLAN;
  } else {
    std::istringstream text(firstLine(folder / "type"));
    // An empty or missing type file leaves -1, which matches neither constant, and the type stays
    // unset.
    int hardware = -1;
    text >> hardware;
    if (hardware == kHardwareEthernet) interface.type = kNetworkInterfaceTypeEthernet;
    if (hardware == kHardwareFireWire) interface.type = kNetworkInterfaceTypeFireWire;
  }
  return interface;
}

}  // namespace platform
