/*
 * Lets tests build a network state in memory. Interface facts sit in a vector in the order they
 * were added and are looked up by their BSD name, which is unique among them as long as tests
 * don't rename one in place. Changes here stay private until they are committed as a snapshot.
 */
#include "platform/network/FakeNetworkState.h"

#include <algorithm>
#include <stdexcept>

namespace networktest {

namespace {

// Holds a reference to the name, so the predicate must not outlive the string.
auto byName(const std::string& bsdName) {
  return [&bsdName](const platform::InterfaceFacts& facts) { return facts.interface.bsdName == bsdName; };
}

}  // namespace

void FakeNetworkState::setInterface(platform::InterfaceFacts facts) {
  auto found = std::find_if(interfaces_.begin(), interfaces_.end(), byName(facts.interface.bsdName));
  if (found != interfaces_.end()) {
    *found = std::move(facts);
  } else {
    interfaces_.push_back(std::move(facts));
  }
}

void FakeNetworkState::removeInterface(const std::string& bsdName) {
  // A name that isn't there is ignored.
  std::erase_if(interfaces_, byName(bsdName));
}

// The reference points into the vector, so don't keep it across adding or removing an interface.
// An unknown name throws, so a mistyped one fails the test.
platform::InterfaceFacts& FakeNetworkState::interface(const std::string& bsdName) {
  auto found = std::find_if(interfaces_.begin(), interfaces_.end(), byName(bsdName));
  if (found == interfaces_.end()) throw std::out_of_range("no interface " + bsdName);
  return *found;
}

platform::InterfaceFacts FakeNetworkState::ethernet(std::string name, std::string mac,
                                                    std::vector<std::string> ipv4,
                                                    std::vector<std::string> ipv6) {
  platform::InterfaceFacts facts;
  facts.interface = {std::move(name), platform::kNetworkInterfaceTypeEthernet, std::move(mac)};
  facts.ipv4 = std::move(ipv4);
  facts.ipv6 = std::move(ipv6);
  return facts;
}

platform::InterfaceFacts FakeNetworkState::wifi(std::string name, std::string mac,
                                                std::vector<std::string> ipv4,
                                                std::optional<platform::WirelessState> wireless) {
  platform::InterfaceFacts facts;
  facts.interface = {std::move(name), platform::kNetworkInterfaceTypeIEEE80211, std::move(mac)};
  facts.ipv4 = std::move(ipv4);
  facts.wireless = std::move(wireless);
  return facts;
}

}  // namespace networktest
