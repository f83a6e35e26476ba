#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/network/NetworkState.h"

// A network state that tests set by hand: change the facts, then `commit`
// to publish them (watches hear of the changed entries on their loops).
namespace networktest {

class FakeNetworkState : public platform::NetworkState {
 public:
  FakeNetworkState() = default;

  // Adds the interface or replaces its facts (keeping its place).
  void setInterface(platform::InterfaceFacts facts);
  void removeInterface(const std::string& bsdName);
  // The facts of an interface added before (the test changes them in place).
  platform::InterfaceFacts& interface(const std::string& bsdName);
  void setPrimary(std::optional<platform::PrimaryRoute> primary) { primary_ = std::move(primary); }
  void setPrimaryIPv6(std::optional<platform::PrimaryRoute> primary) { primaryIPv6_ = std::move(primary); }
  void commit() { publish(platform::makeNetworkSnapshot(interfaces_, primary_, primaryIPv6_)); }

  // An Ethernet interface with the addresses.
  static platform::InterfaceFacts ethernet(std::string name, std::string mac,
                                           std::vector<std::string> ipv4 = {},
                                           std::vector<std::string> ipv6 = {});
  // A wireless interface, associated when `wireless` is given.
  static platform::InterfaceFacts wifi(std::string name, std::string mac, std::vector<std::string> ipv4,
                                       std::optional<platform::WirelessState> wireless);

 private:
  std::vector<platform::InterfaceFacts> interfaces_;
  std::optional<platform::PrimaryRoute> primary_;
  std::optional<platform::PrimaryRoute> primaryIPv6_;
};

}  // namespace networktest
