/*
 * Checks the system's network state against a live kernel in two ways. The first test compares the
 * machine's own interfaces, addresses and default route with a separate reading of the same facts.
 * The second drives a probe process by text commands: it sets watches, changes links, addresses
 * and routes, and waits for the change reports before asking for the new state. It is skipped
 * where the probe is unavailable or links cannot be made.
 */
#include <linux/if_packet.h>

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/network/KernelFacts.h"
#include "platform/network/NetworkState.h"
#include "testing/standin/StandInProcess.h"

namespace {

// A missing entry gives an empty set, just like an interface without addresses in the kernel's
// facts. Sets make the order of addresses irrelevant.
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

// The machine's own interfaces, compared with what the C library's
// getifaddrs and the kernel's route table tell.
TEST(SystemNetworkState, TheMachinesOwnInterfacesAsTheKernelListsThem) {
  auto state = platform::makeSystemNetworkState();
  const networktest::KernelFacts kernel = networktest::kernelFacts();
  ASSERT_FALSE(kernel.names.empty());
  // Copied because the lookups below use operator[], which inserts an empty value for an interface
  // without an entry and cannot be called on the const original.
  auto hardware = kernel.hardwareAddresses;
  auto v4 = kernel.ipv4, v6 = kernel.ipv6;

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
  // The loop checks only what was reported, so this catches interfaces that are missing from the
  // report.
  EXPECT_EQ(reported, kernel.names);

  const auto global = state->copyValue(platform::networkGlobalIPv4Key());
  const std::string expected = networktest::defaultRouteInterface();
  if (expected.empty()) {
    EXPECT_FALSE(global);
  } else {
    ASSERT_TRUE(global && global->asDictionary());
    EXPECT_EQ(global->asDictionary()->find("PrimaryInterface")->stringValue(), expected);
  }
}

// Talks to the probe over lines of text. Change reports may arrive between a command and its
// answer, so they are kept in aside_ in order of arrival until a test asks for them.
class Probe : public testkit::StandInProcess {
 public:
  Probe() : StandInProcess(NETWORK_PROBE, {}) {}
  // The next line that starts with `prefix` and holds `part`, among the
  // lines put aside while waiting for answers and then those to come.
  std::optional<std::string> lineWith(const std::string& prefix, const std::string& part = {}) {
    // An empty part is found in every line, so by default the prefix alone decides.
    auto matches = [&](const std::string& line) {
      return line.rfind(prefix, 0) == 0 && line.find(part) != std::string::npos;
    };
    for (auto it = aside_.begin(); it != aside_.end(); ++it) {
      if (!matches(*it)) continue;
      std::string line = *it;
      // Removed so that one report cannot satisfy two waits.
      aside_.erase(it);
      return line;
    }
    // Lines that do not match are dropped here, not put aside, so waits must follow the order in
    // which the reports are expected.
    while (auto line = nextLine()) {
      if (matches(*line)) return line;
    }
    return std::nullopt;
  }
  // The answer to a command; change reports that come first are put aside.
  std::string answer(const std::string& command) {
    send(command);
    // When the output ends before an answer comes, the loop stops and the empty string fails the
    // caller's comparison.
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
  // A failed ASSERT returns from this helper only; the test is marked as failed but goes on to its
  // next step.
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
  // The answer is awaited before anything is changed, so the watches are in place when the first
  // link appears.
  ASSERT_EQ(probe.answer("watch State:/Network/Interface State:/Network/Interface/qxa/IPv4 "
                         "State:/Network/Global/IPv4 State:/Network/Global/IPv6"),
            "watching");
  const std::string made = probe.answer("ip link add qxa type veth peer name qxb");
  if (made.rfind("failed", 0) == 0) GTEST_SKIP() << "cannot make links here: " << made;
  ASSERT_EQ(made, "ok");
  ASSERT_TRUE(probe.lineWith("changed", "State:/Network/Interface"));
  auto lines = probe.show();
  EXPECT_TRUE(holds(lines, "if qxa Ethernet ")) << ::testing::PrintToString(lines);
  EXPECT_TRUE(holds(lines, "if qxb Ethernet "));
  // Only the prefix is compared, so this holds with or without an interface name behind it.
  EXPECT_TRUE(holds(lines, "primary "));

  probe.ip("addr add 10.77.0.2/24 dev qxa");
  probe.ip("link set qxb up");
  // A veth end has a carrier only while its peer is up too, and the route added below needs its
  // device up.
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
  // An IPv6 default route has an entry of its own.
  probe.ip("-6 addr add fd77::2/64 dev qxa nodad");
  probe.ip("-6 route add default via fd77::1 dev qxa");
  // The IPv6 route must be reported under its own key; the IPv4 key's report was already used up
  // above.
  ASSERT_TRUE(probe.lineWith("changed", "State:/Network/Global/IPv6"));

  probe.ip("link del qxa");  // takes its peer, its address and the route along
  ASSERT_TRUE(probe.lineWith("changed", "State:/Network/Global/IPv4"));
  lines = probe.show();
  EXPECT_FALSE(holds(lines, "if qxa")) << ::testing::PrintToString(lines);
  EXPECT_FALSE(holds(lines, "if qxb"));
  // Compares the whole line, unlike holds, so it passes only when no interface name follows
  // "primary ".
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "primary ") != lines.end());
}

}  // namespace
