#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "platform/network/NetworkState.h"
#include "testing/standin/StandInProcess.h"

namespace {

using Addresses = std::map<std::string, std::set<std::string>>;

std::set<std::string> entryAddresses(const platform::NetworkState& state, const std::string& key) {
  std::set<std::string> out;
  const auto entry = state.copyValue(key);
  if (!entry) return out;
  const auto* addresses = entry->asDictionary() ? entry->asDictionary()->find("Addresses") : nullptr;
  if (addresses && addresses->asArray()) {
    for (const auto& address : *addresses->asArray()) out.insert(address.stringValue());
  }
  return out;
}

// The interface of the IPv4 default route with the lowest metric, as the
// kernel's route table text lists it.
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
    if (bestMetric < 0 || value < bestMetric) {
      bestMetric = value;
      best = interface;
    }
  }
  return best;
}

// The machine's own interfaces, compared with what the C library's
// getifaddrs and the kernel's route table tell.
TEST(SystemNetworkState, TheMachinesOwnInterfacesAsTheKernelListsThem) {
  auto state = platform::makeSystemNetworkState();
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  std::set<std::string> names;
  std::map<std::string, std::string> hardware;
  Addresses v4, v6;
  for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    names.insert(entry->ifa_name);
    if (!entry->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (entry->ifa_addr->sa_family == AF_PACKET) {
      const auto* link = reinterpret_cast<const sockaddr_ll*>(entry->ifa_addr);
      std::string mac;
      bool zeros = true;
      for (int i = 0; i < link->sll_halen; ++i) {
        char part[4];
        std::snprintf(part, sizeof part, "%s%02x", i ? ":" : "", link->sll_addr[i]);
        mac += part;
        zeros = zeros && link->sll_addr[i] == 0;
      }
      hardware[entry->ifa_name] = zeros ? "" : mac;
    } else if (entry->ifa_addr->sa_family == AF_INET) {
      ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text,
                  sizeof text);
      v4[entry->ifa_name].insert(text);
    } else if (entry->ifa_addr->sa_family == AF_INET6) {
      ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr, text,
                  sizeof text);
      v6[entry->ifa_name].insert(text);
    }
  }
  ::freeifaddrs(list);

  std::set<std::string> reported;
  for (const auto& interface : state->copyAllInterfaces()) {
    reported.insert(interface.bsdName);
    SCOPED_TRACE(interface.bsdName);
    // Hardware addresses longer than the C library's field are cut there.
    if (interface.hardwareAddress.size() <= 3 * sizeof(sockaddr_ll::sll_addr)) {
      EXPECT_EQ(interface.hardwareAddress, hardware[interface.bsdName]);
    }
    if (interface.bsdName == "lo") {
      EXPECT_EQ(interface.type, "") << "loopback has no type";
    }
    EXPECT_EQ(entryAddresses(*state, platform::networkInterfaceIPv4Key(interface.bsdName)),
              v4[interface.bsdName]);
    EXPECT_EQ(entryAddresses(*state, platform::networkInterfaceIPv6Key(interface.bsdName)),
              v6[interface.bsdName]);
  }
  EXPECT_EQ(reported, names);

  const auto global = state->copyValue(platform::networkGlobalIPv4Key());
  const std::string expected = defaultRouteInterface();
  if (expected.empty()) {
    EXPECT_FALSE(global);
  } else {
    ASSERT_TRUE(global && global->asDictionary());
    EXPECT_EQ(global->asDictionary()->find("PrimaryInterface")->stringValue(), expected);
  }
}

class Probe : public testkit::StandInProcess {
 public:
  Probe() : StandInProcess(NETWORK_PROBE, {}) {}
  // The next line that starts with `prefix` and holds `part`, among the
  // lines put aside while waiting for answers and then those to come.
  std::optional<std::string> lineWith(const std::string& prefix, const std::string& part = {}) {
    auto matches = [&](const std::string& line) {
      return line.rfind(prefix, 0) == 0 && line.find(part) != std::string::npos;
    };
    for (auto it = aside_.begin(); it != aside_.end(); ++it) {
      if (!matches(*it)) continue;
      std::string line = *it;
      aside_.erase(it);
      return line;
    }
    while (auto line = nextLine()) {
      if (matches(*line)) return line;
    }
    return std::nullopt;
  }
  // The answer to a command; change reports that come first are put aside.
  std::string answer(const std::string& command) {
    send(command);
    while (auto line = nextLine()) {
      if (line->rfind("changed", 0) != 0) return *line;
      aside_.push_back(*line);
    }
    return {};
  }
  // The "show" lines up to "end".
  std::vector<std::string> show() {
    send("show");
    std::vector<std::string> lines;
    while (auto line = nextLine()) {
      if (*line == "end") break;
      if (line->rfind("changed", 0) == 0) {
        aside_.push_back(*line);
      } else {
        lines.push_back(*line);
      }
    }
    return lines;
  }
  void ip(const std::string& arguments) { ASSERT_EQ(answer("ip " + arguments), "ok") << arguments; }

 private:
  std::vector<std::string> aside_;
};

bool holds(const std::vector<std::string>& lines, const std::string& prefix) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const auto& line) { return line.rfind(prefix, 0) == 0; });
}

// Links, addresses and routes made in a network namespace of the probe's own
// reach the watches of the keys they change.
TEST(SystemNetworkState, KernelChangesReachTheWatchesOfTheirKeys) {
  Probe probe;
  const auto first = probe.nextLine();
  ASSERT_TRUE(first);
  if (first->rfind("unavailable", 0) == 0) GTEST_SKIP() << *first;
  ASSERT_EQ(*first, "ready");
  ASSERT_EQ(probe.answer("watch State:/Network/Interface State:/Network/Interface/qxa/IPv4 "
                         "State:/Network/Global/IPv4"),
            "watching");
  const std::string made = probe.answer("ip link add qxa type veth peer name qxb");
  if (made.rfind("failed", 0) == 0) GTEST_SKIP() << "cannot make links here: " << made;
  ASSERT_EQ(made, "ok");
  ASSERT_TRUE(probe.lineWith("changed", "State:/Network/Interface"));
  auto lines = probe.show();
  EXPECT_TRUE(holds(lines, "if qxa Ethernet ")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(holds(lines, "if qxb Ethernet "));
  EXPECT_TRUE(holds(lines, "primary "));

  probe.ip("addr add 10.77.0.2/24 dev qxa");
  probe.ip("link set qxb up");
  probe.ip("link set qxa up");
  ASSERT_TRUE(probe.lineWith("changed", "State:/Network/Interface/qxa/IPv4"));
  probe.ip("route add default via 10.77.0.1 dev qxa");
  ASSERT_TRUE(probe.lineWith("changed", "State:/Network/Global/IPv4"));
  lines = probe.show();
  EXPECT_TRUE(holds(lines, "if qxa Ethernet ")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const auto& line) {
    return line.find("if qxa") == 0 && line.find("v4=10.77.0.2 ") != std::string::npos;
  })) << ::testing::PrintToString(lines);
  EXPECT_TRUE(holds(lines, "primary qxa"));

  probe.ip("link del qxa");  // takes its peer, its address and the route along
  ASSERT_TRUE(probe.lineWith("changed", "State:/Network/Global/IPv4"));
  lines = probe.show();
  EXPECT_FALSE(holds(lines, "if qxa")) << ::testing::PrintToString(lines);
  EXPECT_FALSE(holds(lines, "if qxb"));
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "primary ") != lines.end());
}

}  // namespace
