/*
 * Runs the monitor against a fake network state and checks what reaches its handler. The fixture
 * publishes two interfaces and a primary route before the monitor is started; each fixture test
 * then stages facts on the fake, commits them and examines the collected reports. The fixture's
 * commit() also runs the loop, so the watch callbacks have finished before the expectations are
 * checked. The encryption codes are tested apart, without a monitor.
 */
#include "configd/networkstatus/QMENetworkStatusInfo.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/network/FakeNetworkState.h"

namespace {

using networktest::FakeNetworkState;
using platform::Array;
using platform::Dictionary;
using platform::Value;

// Holds copies, since the handler is only given references to the primary name and the dictionary.
struct Report {
  std::string primary;
  Dictionary interfaces;
};

// An empty list gives an empty array, so an interface without addresses is expected to report
// empty lists, not missing keys.
Value texts(std::initializer_list<const char*> items) {
  Array out;
  for (const char* item : items) out.emplace_back(item);
  return Value(std::move(out));
}

// Leaves out "wireless", as expected for wired and unassociated interfaces; the first test adds
// that key for en1 itself.
Value entry(const char* mac, std::initializer_list<const char*> v4, std::initializer_list<const char*> v6) {
  return Value(Dictionary{{"mac", Value(mac)}, {"inet", texts(v4)}, {"inet6", texts(v6)}});
}

// The last field is the platform's security value: 4 here is reported as encryption code 6.
const platform::WirelessState kHome{"home", "00:1c:b3:aa:bb:cc", 4};

class NetworkStatusTest : public ::testing::Test {
 protected:
  NetworkStatusTest() {
    state->setInterface(
        FakeNetworkState::ethernet("en0", "a4:5e:60:00:00:01", {"192.168.1.20"}, {"fe80::1"}));
    state->setInterface(FakeNetworkState::wifi("en1", "a4:5e:60:00:00:02", {"10.0.0.7"}, kHome));
    state->setPrimary(platform::PrimaryRoute{"en0", "192.168.1.1"});
    // Commits on the fake alone, without running the loop: the monitor exists by now but watches
    // nothing until start().
    state->commit();
  }

  void start() {
    monitor.startMonitoringWithHandler([this](const std::string& primary, const Dictionary& interfaces) {
      reports.push_back(Report{primary, interfaces});
    });
  }

  // Publishes the facts and runs the loop until what they set off is done:
  // the watches' calls are queued at once, so work queued after them runs last.
  void commit() {
    state->commit();
    bool done = false;
    loop.post([&] { done = true; });
    // The predicate ends the run once the posted work has set done; the 60 seconds are only the
    // upper limit.
    loop.runFor(std::chrono::seconds(60), [&] { return done; });
  }

  std::shared_ptr<FakeNetworkState> state = std::make_shared<FakeNetworkState>();
  platform::RunLoop loop;
  // Declared after state and loop because it is built from both and keeps a reference to the loop,
  // so it must also be destroyed before them.
  QMENetworkStatusInfo monitor{state, loop};
  std::vector<Report> reports;
};

TEST_F(NetworkStatusTest, StartReportsEveryInterfaceWithAHardwareAddressAtOnce) {
  platform::InterfaceFacts loopback;
  loopback.interface = {"lo0", "", ""};
  loopback.ipv4 = {"127.0.0.1"};
  state->setInterface(loopback);
  state->setInterface(FakeNetworkState::ethernet("bridge0", "", {"10.9.0.1"}));  // no hardware address
  // Built with a hardware address and an address of its own, so the emptied type is the one reason
  // left for tun0 to be missing from the report.
  platform::InterfaceFacts untyped = FakeNetworkState::ethernet("tun0", "02:00:00:00:00:09", {"10.8.0.1"});
  untyped.interface.type = "";
  state->setInterface(untyped);
  state->setInterface(
      FakeNetworkState::wifi("en2", "a4:5e:60:00:00:03", {}, std::nullopt));  // not associated
  state->setInterface(FakeNetworkState::wifi("en3", "a4:5e:60:00:00:04", {},
                                             platform::WirelessState{"", "00:1c:b3:00:00:01", 4}));
  state->commit();

  start();
  // start() does not run the loop, so this report must have been made inside
  // startMonitoringWithHandler itself.
  ASSERT_EQ(reports.size(), 1u) << "reported before any change";
  EXPECT_EQ(reports[0].primary, "en0");
  Dictionary wireless{{"encryption", Value(6)}, {"ssid", Value("home")}, {"mac", Value("00:1c:b3:aa:bb:cc")}};
  Dictionary en1 = *entry("a4:5e:60:00:00:02", {"10.0.0.7"}, {}).asDictionary();
  en1.set("wireless", Value(wireless));
  const Dictionary expected{
      {"en0", entry("a4:5e:60:00:00:01", {"192.168.1.20"}, {"fe80::1"})},
      {"en1", Value(en1)},
      {"en2", entry("a4:5e:60:00:00:03", {}, {})},
      {"en3", entry("a4:5e:60:00:00:04", {}, {})},  // no network name: no wireless entry
  };
  // Comparing the whole dictionary also proves that lo0, bridge0 and tun0 are absent.
  EXPECT_EQ(Value(reports[0].interfaces), Value(expected));
}

TEST_F(NetworkStatusTest, OnlyAChangedReportOrPrimaryInterfaceReachesTheHandler) {
  start();
  // The first change always reaches it: the primary interface was never sent.
  state->setPrimary(platform::PrimaryRoute{"en0", "192.168.1.254"});
  commit();
  ASSERT_EQ(reports.size(), 2u);

  // A watched entry changed, yet neither the report nor the primary interface.
  state->setPrimary(platform::PrimaryRoute{"en0", "192.168.1.1"});
  commit();
  EXPECT_EQ(reports.size(), 2u);

  // Only the network name differs: unseen until a watched entry changes.
  state->interface("en1").wireless->ssid = "office";
  commit();
  EXPECT_EQ(reports.size(), 2u);
  state->interface("en0").ipv6 = {"fe80::1", "2001:db8::20"};
  // The change on en0 sets off a report built anew from all interfaces, which is how en1's new
  // network name gets out.
  commit();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[2]
                .interfaces.find("en1")
                ->asDictionary()
                ->find("wireless")
                ->asDictionary()
                ->find("ssid")
                ->stringValue(),
            "office");

  // The interfaces stay as they were; the move from en0 to en1 alone is enough for a report.
  state->setPrimary(platform::PrimaryRoute{"en1", "10.0.0.1"});
  commit();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_EQ(reports[3].primary, "en1");
  state->setPrimary(std::nullopt);
  commit();
  ASSERT_EQ(reports.size(), 5u);
  // Losing the default route counts as a change too: the empty name differs from the "en1" sent
  // last.
  EXPECT_EQ(reports[4].primary, "");
}

TEST_F(NetworkStatusTest, ANewInterfaceIsWatchedForItsAddressesToo) {
  start();
  state->setInterface(FakeNetworkState::ethernet("en5", "a4:5e:60:00:00:05"));
  commit();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_TRUE(reports[1].interfaces.contains("en5"));

  // Seen only if the address watch was recreated when en5 appeared, because that watch covers the
  // interfaces present when it was made.
  state->interface("en5").ipv4 = {"172.16.0.9"};
  commit();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(*reports[2].interfaces.find("en5"), entry("a4:5e:60:00:00:05", {"172.16.0.9"}, {}));

  state->removeInterface("en5");
  commit();
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_FALSE(reports[3].interfaces.contains("en5"));
}

TEST_F(NetworkStatusTest, AStoppedMonitorReportsNothing) {
  start();
  monitor.stopMonitoring();
  // One change for each watch, an address and a new interface, so either one surviving the stop
  // would add a second report.
  state->interface("en0").ipv4 = {"192.168.1.21"};
  state->setInterface(FakeNetworkState::ethernet("en6", "a4:5e:60:00:00:06"));
  commit();
  EXPECT_EQ(reports.size(), 1u);
}

TEST(NetworkStatusEncryption, CodesOfThePlatformsSecurityValues) {
  // Pairs of platform value and expected code. Several values share a code, such as 2 and 3 (both
  // 4) or 7 and 8 (both 3); 5, 10 and -1 give 0.
  const std::pair<long, int> table[] = {{0, 1}, {1, 2}, {2, 4}, {3, 4}, {4, 6},  {5, 0},
                                        {6, 2}, {7, 3}, {8, 3}, {9, 5}, {10, 0}, {-1, 0}};
  for (const auto& [security, code] : table) {
    EXPECT_EQ(QMENetworkStatusInfo::translateWLANEncryption(security), code) << security;
  }
}

}  // namespace
