/*
 * Reads network facts directly from the system, through getifaddrs and the kernel's route table,
 * as plain strings keyed by interface name. Neither function keeps state between calls.
 */
#include "platform/network/KernelFacts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace networktest {

KernelFacts kernelFacts() {
  KernelFacts facts;
  ifaddrs* list = nullptr;
  // On failure the result is simply empty.
  if (::getifaddrs(&list) != 0) return facts;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    facts.names.insert(entry->ifa_name);
    // An entry may carry no address; its name has been recorded by then.
    if (!entry->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ifa_addr->sa_family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      std::string mac;
      bool zeros = true;
      for (int i = 0; i < link->sll_halen; ++i) {
        // Room for a colon, two hex digits and the terminating zero.
        char part[4];
        std::snprintf(part, sizeof part, "%s%02x", i ? ":" : "", link->sll_addr[i]);
        mac += part;
        zeros = zeros && link->sll_addr[i] == 0;
      }
      // An address of only zeros, as loopback has, is stored as an empty string.
      facts.hardwareAddresses[entry->ifa_name] = zeros ? "" : mac;
    } else if (entry->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                  sizeof text);
      facts.ipv4[entry->ifa_name].insert(text);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                  sizeof text);
      facts.ipv6[entry->ifa_name].insert(text);
    }
  }
  ::freeifaddrs(list);
  return facts;
}

std::string defaultRouteInterface() {
  std::ifstream routes("/proc/net/route");
  std::string line, best;
  long bestMetric = -1;
  std::getline(routes, line);  // heading
  while (std::getline(routes, line)) {
    std::istringstream fields(line);
    std::string interface, destination, gateway, flags, refcnt, use, metric, mask;
    fields >> interface >> destination >> gateway >> flags >> refcnt >> use >> metric >> mask;
    if (destination != "00000000" || mask != "00000000") continue;
    const long value = std::stol(metric);
    // The lowest metric wins and the first of equals stays: with 600, 100, 100 the second line is
    // chosen. Without a default route the result is empty.
    if (bestMetric < 0 || value < bestMetric) {
      bestMetric = value;
      best = interface;
    }
  }
  return best;
}

}  // namespace networktest
