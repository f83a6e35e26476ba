#pragma once

#include <initializer_list>
#include <set>
#include <string>

namespace platform::xpc {

// What one side of a connection may be asked: a protocol's name and its
// selectors. Calls outside it are refused (by the sender for the remote
// interface, by the receiver for the exported one).
struct Interface {
  std::string protocolName;
  std::set<std::string> selectors;

  static Interface withProtocol(std::string name, std::initializer_list<std::string> selectors) {
    return Interface{std::move(name), std::set<std::string>(selectors)};
  }
  bool contains(const std::string& selector) const { return selectors.count(selector) != 0; }
};

}  // namespace platform::xpc
