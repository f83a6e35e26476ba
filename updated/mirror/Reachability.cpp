/*
 * Turns a host name or an IPv4 address into reachability flags by probing afresh on each query,
 * then reduces the flags to a two-value status. The factories store either a host or an address,
 * and that choice decides the road currentFlags takes: an address goes straight to the route test,
 * while a host is looked up first and its addresses are tried in turn. Nothing is cached, so two
 * calls may differ, and a host query can block in the resolver.
 */
#include "updated/mirror/Reachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>

#include "platform/codec/UniqueFd.h"

namespace refresh::mirror {
namespace {

// Reachable when a route leads there; direct when it lies on a network of
// one of our interfaces.
std::uint32_t flagsForAddress(const sockaddr_in& target) {
  platform::UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!probe) return 0;
  // Works on a copy, so the caller's address keeps its port. Addresses made by ipv4 carry port
  // zero and get their port here.
  sockaddr_in address = target;
  if (address.sin_port == 0) address.sin_port = htons(9);
  if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return 0;
  std::uint32_t flags = kReachabilityReachable;
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) == 0) {
    for (const ifaddrs* at = interfaces; at != nullptr; at = at->ifa_next) {
      if (at->ifa_addr == nullptr || at->ifa_netmask == nullptr || at->ifa_addr->sa_family != AF_INET) continue;
      const auto own = reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr;
      const auto mask = reinterpret_cast<const sockaddr_in*>(at->ifa_netmask)->sin_addr.s_addr;
      if ((own & mask) == (target.sin_addr.s_addr & mask)) flags |= kReachabilityIsDirect;
    }
    ::freeifaddrs(interfaces);
  }
  return flags;
}

sockaddr_in ipv4(const char* text) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  ::inet_pton(AF_INET, text, &address.sin_addr);
  return address;
}

}  // namespace

std::unique_ptr<QAVReachability> QAVReachability::reachabilityWithHostName(const std::string& host) {
  if (host.empty()) return nullptr;
  auto made = std::make_unique<QAVReachability>(Made{});
  made->host_ = host;
  return made;
}

std::unique_ptr<QAVReachability> QAVReachability::reachabilityWithAddress(const sockaddr_in& address) {
  auto made = std::make_unique<QAVReachability>(Made{});
  made->address_ = address;
  return made;
}

std::unique_ptr<QAVReachability> QAVReachability::reachabilityForInternetConnection() {
  // The zero address means "any route out": a documentation address stands
  // for the internet (a UDP connect only asks the routing table).
  return reachabilityWithAddress(ipv4("198.51.100.1"));
}

std::unique_ptr<QAVReachability> QAVReachability::reachabilityForLocalWiFi() {
  auto made = reachabilityWithAddress(ipv4("169.254.0.0"));
  made->localWiFi_ = true;
  return made;
}

std::optional<std::uint32_t> QAVReachability::currentFlags() const {
  if (address_) return flagsForAddress(*address_);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host_.c_str(), nullptr, &hints, &found) != 0) return 0u;
  std::uint32_t flags = 0;
  // One reachable address is enough, so the loop stops there. An IPv6 address can gain only the
  // reachable flag; the direct flag comes from the IPv4 branch alone.
  for (const addrinfo* at = found; at != nullptr && (flags & kReachabilityReachable) == 0; at = at->ai_next) {
    if (at->ai_family == AF_INET) {
      flags = flagsForAddress(*reinterpret_cast<const sockaddr_in*>(at->ai_addr));
    } else if (at->ai_family == AF_INET6) {
      platform::UniqueFd probe(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
      sockaddr_in6 address = *reinterpret_cast<const sockaddr_in6*>(at->ai_addr);
      address.sin6_port = htons(9);
      if (probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        flags = kReachabilityReachable;
    }
  }
  ::freeaddrinfo(found);
  return flags;
}

NetworkStatus QAVReachability::currentReachabilityStatus() const {
  const auto flags = currentFlags();
  if (!flags) return kNotReachable;
  return localWiFi_ ? localWiFiStatusForFlags(*flags) : networkStatusForFlags(*flags);
}

bool QAVReachability::connectionRequired() const {
  const auto flags = currentFlags();
  return flags && (*flags & kReachabilityConnectionRequired) != 0;
}

NetworkStatus QAVReachability::networkStatusForFlags(std::uint32_t flags) {
  if ((flags & kReachabilityReachable) == 0) return kNotReachable;
  if ((flags & kReachabilityConnectionRequired) == 0) return kReachable;
  // A connection that must first be made still counts if it can come up by itself: 0xE (reachable,
  // required, on traffic) gives kReachable, but 0x1E adds the need for intervention and gives
  // kNotReachable, as does 0x6.
  if ((flags & (kReachabilityConnectionOnTraffic | kReachabilityConnectionOnDemand)) != 0 &&
      (flags & kReachabilityInterventionRequired) == 0)
    return kReachable;
  return kNotReachable;
}

NetworkStatus QAVReachability::localWiFiStatusForFlags(std::uint32_t flags) {
  // A route alone does not do here, since a default route could lead to the link-local network
  // too: 0x2 fails and 0x20002 passes.
  const std::uint32_t both = kReachabilityReachable | kReachabilityIsDirect;
  return (flags & both) == both ? kReachable : kNotReachable;
}

}  // namespace refresh::mirror
