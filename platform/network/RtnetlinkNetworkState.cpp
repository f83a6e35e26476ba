/*
 * Keeps a current picture of the machine's links, addresses and default routes, read from
 * rtnetlink. One socket carries the dump requests and another receives change events; a burst of
 * events leads to a complete new reading instead of a patch to the old one. Each refresh joins
 * links, addresses and routes by interface index, adds what sysfs and, for wireless links, nl80211
 * tell, and publishes one snapshot. The work runs on a serial queue, and a failed link or address
 * dump publishes nothing.
 */
#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <optional>

#include "platform/network/Netlink.h"
#include "platform/network/NetworkState.h"
#include "platform/network/Nl80211.h"
#include "platform/network/SysClassNet.h"
#include "platform/runloop/SerialQueue.h"

namespace platform {

namespace {

struct Link {
  uint32_t index;
  std::string name;
};

// Index 0 stands for no interface, as the kernel numbers links from 1. The router stays empty for
// a route without a gateway, and a missing metric counts as 0, the most preferred.
struct DefaultRoute {
  uint32_t interfaceIndex = 0;
  std::string router;
  uint32_t priority = 0;
};

template <typename Header>
std::optional<Header> familyHeader(const netlink::Message& message) {
  // The bound is the aligned header size, the same offset at which attributes() cuts. The header
  // is copied out because the payload's bytes need not be aligned for it.
  if (message.payload.size() < NLMSG_ALIGN(sizeof(Header))) return std::nullopt;
  Header header;
  std::memcpy(&header, message.payload.data(), sizeof header);
  return header;
}

// Call this only for a message that familyHeader has accepted: a shorter payload would make substr
// throw.
template <typename Header>
std::string_view attributes(const netlink::Message& message) {
  return std::string_view(message.payload).substr(NLMSG_ALIGN(sizeof(Header)));
}

template <typename Header>
netlink::Request dumpRequest(uint16_t type, uint8_t family) {
  netlink::Request request(type, NLM_F_DUMP);
  Header header{};
  std::memcpy(&header, &family, 1);  // every route family header starts with its address family
  request.appendHeader(&header, sizeof header);
  return request;
}

std::string addressText(int family, std::string_view bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  // inet_ntop takes no input length and reads 4 or 16 bytes by family, so the size is checked
  // first. An empty result means the address is unusable.
  if ((family == AF_INET && bytes.size() != 4) || (family == AF_INET6 && bytes.size() != 16)) return {};
  if (::inet_ntop(family, bytes.data(), text, sizeof text) == nullptr) return {};
  return text;
}

// The kernel's state: one thread (the queue's) reads it, after every burst
// of rtnetlink events, and publishes it whole.
class RtnetlinkNetworkState final : public NetworkState {
 public:
  explicit RtnetlinkNetworkState(std::filesystem::path sysClassNet)
      : sysClassNet_(std::move(sysClassNet)), queue_("com.quarix.networkstate") {
    queue_.sync([this] { start(); });
  }

  ~RtnetlinkNetworkState() override {
    // The watch's callback captures this, so it is cancelled on the queue, where it runs, before
    // any member goes away.
    queue_.sync([this] { events_.cancel(); });
  }

 private:
  // On the queue.
  void start() {
    requests_ = netlink::Socket::open(NETLINK_ROUTE);
    // Subscribed before the first look, so no change falls between the two.
    eventSocket_ = netlink::Socket::open(
        NETLINK_ROUTE, RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                           RTMGRP_IPV6_ROUTE);
    refresh();
    if (eventSocket_) {
      events_ = queue_.loop().watchReadable(eventSocket_->fd(), [this] {
        // The messages themselves are not looked at; that something came is enough, since refresh
        // reads everything again.
        if (eventSocket_->drain() > 0) refresh();
      });
    }
  }

  void refresh() {
    if (!requests_) return;
    const auto links = readLinks();
    if (!links) return;
    std::map<uint32_t, InterfaceFacts> byIndex;
    for (const auto& link : *links) {
      InterfaceFacts facts;
      facts.interface = interfaceFromSysClassNet(sysClassNet_, link.name);
      // Every link gets an entry here, even without addresses, because readAddresses fills only
      // entries that exist.
      byIndex[link.index] = std::move(facts);
    }
    if (!readAddresses(byIndex)) return;
    // A failed route dump looks the same as having no default route, and the snapshot is still
    // published.
    const auto route = readDefaultRoute(AF_INET);
    const auto routeIPv6 = readDefaultRoute(AF_INET6);

    std::vector<InterfaceFacts> interfaces;
    std::optional<PrimaryRoute> primary;
    std::optional<PrimaryRoute> primaryIPv6;
    // Walks the list and not the map, so interfaces are published in the order in which the kernel
    // listed them.
    for (const auto& link : *links) {
      InterfaceFacts& facts = byIndex[link.index];
      if (facts.interface.type == kNetworkInterfaceTypeIEEE80211) {
        // Opened at the first wireless link and tried again on each refresh until it succeeds, as
        // a wireless driver may be loaded later.
        if (!wireless_) wireless_ = Nl80211::open();
        if (wireless_) facts.wireless = wireless_->associatedState(link.index);
      }
      // Routes name their interface by index only, and the link list supplies the name. A route
      // over a link missing from the list leaves no primary.
      if (route && route->interfaceIndex == link.index) primary = PrimaryRoute{link.name, route->router};
      if (routeIPv6 && routeIPv6->interfaceIndex == link.index) {
        primaryIPv6 = PrimaryRoute{link.name, routeIPv6->router};
      }
      interfaces.push_back(std::move(facts));
    }
    publish(makeNetworkSnapshot(interfaces, primary, primaryIPv6));
  }

  std::optional<std::vector<Link>> readLinks() {
    const auto answers = requests_->transact(dumpRequest<ifinfomsg>(RTM_GETLINK, AF_UNSPEC));
    if (!answers) return std::nullopt;
    std::vector<Link> links;
    for (const auto& message : *answers) {
      const auto header = familyHeader<ifinfomsg>(message);
      if (message.type != RTM_NEWLINK || !header) continue;
      const auto name = netlink::findAttribute(attributes<ifinfomsg>(message), IFLA_IFNAME);
      if (!name) continue;
      links.push_back(Link{static_cast<uint32_t>(header->ifi_index), netlink::attributeString(*name)});
    }
    return links;
  }

  bool readAddresses(std::map<uint32_t, InterfaceFacts>& byIndex) {
    const auto answers = requests_->transact(dumpRequest<ifaddrmsg>(RTM_GETADDR, AF_UNSPEC));
    if (!answers) return false;
    for (const auto& message : *answers) {
      const auto header = familyHeader<ifaddrmsg>(message);
      if (message.type != RTM_NEWADDR || !header) continue;
      auto facts = byIndex.find(header->ifa_index);
      // The dumps are taken one after the other, so an address may belong to a link that appeared
      // after the links were read.
      if (facts == byIndex.end()) continue;
      const auto body = attributes<ifaddrmsg>(message);
      // IFA_LOCAL is the interface's own address where IFA_ADDRESS names the
      // peer (point-to-point links).
      auto address = netlink::findAttribute(body, IFA_LOCAL);
      if (!address) address = netlink::findAttribute(body, IFA_ADDRESS);
      if (!address) continue;
      const std::string text = addressText(header->ifa_family, *address);
      if (text.empty()) continue;
      if (header->ifa_family == AF_INET) facts->second.ipv4.push_back(text);
      if (header->ifa_family == AF_INET6) facts->second.ipv6.push_back(text);
    }
    return true;
  }

  // The default route of the family (AF_INET, AF_INET6) of the main table
  // with the lowest metric.
  std::optional<DefaultRoute> readDefaultRoute(unsigned char family) {
    const auto answers = requests_->transact(dumpRequest<rtmsg>(RTM_GETROUTE, family));
    if (!answers) return std::nullopt;
    std::optional<DefaultRoute> best;
    for (const auto& message : *answers) {
      const auto header = familyHeader<rtmsg>(message);
      if (message.type != RTM_NEWROUTE || !header) continue;
      if (header->rtm_dst_len != 0 || header->rtm_type != RTN_UNICAST) continue;
      const auto body = attributes<rtmsg>(message);
      // The header's table field has eight bits, so a table such as 1000 does not fit; where
      // RTA_TABLE is present, its 32-bit number takes precedence.
      uint32_t table = header->rtm_table;
      if (const auto value = netlink::findAttribute(body, RTA_TABLE))
        table = netlink::attributeU32(*value).value_or(table);
      if (table != RT_TABLE_MAIN) continue;
      DefaultRoute route;
      if (const auto value = netlink::findAttribute(body, RTA_OIF))
        route.interfaceIndex = netlink::attributeU32(*value).value_or(0);
      if (const auto value = netlink::findAttribute(body, RTA_GATEWAY))
        route.router = addressText(family, *value);
      if (const auto value = netlink::findAttribute(body, RTA_PRIORITY))
        route.priority = netlink::attributeU32(*value).value_or(0);
      if (const auto value = netlink::findAttribute(body, RTA_MULTIPATH);
          value && route.interfaceIndex == 0) {
        // The first next hop of a multipath route.
        if (value->size() >= sizeof(rtnexthop)) {
          rtnexthop hop;
          std::memcpy(&hop, value->data(), sizeof hop);
          route.interfaceIndex = static_cast<uint32_t>(hop.rtnh_ifindex);
          // The hop's length covers its 8-byte header and its attributes. A smaller value would
          // make the subtraction wrap around and a larger one would reach past the attribute. A
          // length of 16 leaves 8 bytes, enough for one IPv4 gateway attribute.
          if (hop.rtnh_len >= sizeof hop && hop.rtnh_len <= value->size()) {
            const auto hopAttributes =
                value->substr(RTNH_ALIGN(sizeof hop), hop.rtnh_len - RTNH_ALIGN(sizeof hop));
            if (const auto gateway = netlink::findAttribute(hopAttributes, RTA_GATEWAY))
              route.router = addressText(family, *gateway);
          }
        }
      }
      if (route.interfaceIndex == 0) continue;
      // Metrics 600 and 100 leave the route with 100. The strict comparison lets the first listed
      // route win a tie.
      if (!best || route.priority < best->priority) best = route;
    }
    return best;
  }

  const std::filesystem::path sysClassNet_;
  // Used on the queue's thread only.
  std::optional<netlink::Socket> requests_;
  std::optional<netlink::Socket> eventSocket_;
  std::optional<Nl80211> wireless_;
  // Members are destroyed in reverse order, so the watch and the queue go before the sockets that
  // the queue's work uses. Keep them declared last.
  SerialQueue queue_;
  Watch events_;
};

}  // namespace

std::shared_ptr<NetworkState> makeSystemNetworkState(const std::string& sysClassNet) {
  return std::make_shared<RtnetlinkNetworkState>(sysClassNet);
}

}  // namespace platform
