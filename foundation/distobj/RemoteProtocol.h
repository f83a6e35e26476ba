#pragma once

#include <map>
#include <string>

// What a client process knows of a remote protocol: its name and its
// selectors, each marked one-way or not. Protocols register themselves once
// (the settings protocol does so in its own header's library); a distant
// object can only be made for a protocol the process knows.
struct RemoteProtocol {
  std::string name;
  std::map<std::string, bool> selectors;  // selector -> one-way

  bool contains(const std::string& selector) const { return selectors.count(selector) != 0; }
  bool isOneWay(const std::string& selector) const {
    auto it = selectors.find(selector);
    return it != selectors.end() && it->second;
  }
};

// Registers (or replaces) a protocol; answers the registered description.
const RemoteProtocol& registerRemoteProtocol(RemoteProtocol protocol);
// The protocol of that name, or nullptr.
const RemoteProtocol* findRemoteProtocol(const std::string& name);
