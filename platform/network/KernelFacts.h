#pragma once

#include <map>
#include <set>
#include <string>

// What the C library's getifaddrs and the kernel's route table tell of the
// machine's interfaces: a second opinion for tests of the network state.
namespace networktest {

struct KernelFacts {
  std::set<std::string> names;
  std::map<std::string, std::string> hardwareAddresses;  // "" for all zeros
  std::map<std::string, std::set<std::string>> ipv4;
  std::map<std::string, std::set<std::string>> ipv6;
};
KernelFacts kernelFacts();

// The interface of the IPv4 default route with the lowest metric; "" when none.
std::string defaultRouteInterface();

}  // namespace networktest
