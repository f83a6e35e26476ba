/*
 * Checks the store through a fake whose facts are set by hand and published by commit. The tests
 * cover how facts turn into keyed entries, which keys a callback is given, and what becomes of
 * watches that are cancelled or outlive their store. Callbacks wait on the run loop, so a test has
 * to call deliver after its commits before it looks at the recorded calls.
 */
#include "platform/network/NetworkState.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/network/FakeNetworkState.h"

namespace {

using networktest::FakeNetworkState;
using platform::Value;

using Calls = std::vector<std::vector<std::string>>;

// Runs the loop through what is queued on it now: a commit queues the
// watches' calls at once, so work queued after them runs last.
void deliver(platform::RunLoop& loop) {
  bool done = false;
  loop.post([&] { done = true; });
  // The minute is only an upper bound for a loop that is stuck; the flag ends the run much
  // earlier.
  loop.runFor(std::chrono::seconds(60), [&] { return done; });
}

TEST(NetworkState, EntriesFollowTheFacts) {
  FakeNetworkState state;
  state.setInterface(FakeNetworkState::ethernet("en0", "aa:bb:cc:00:11:22", {"10.0.0.5"}, {"fe80::1"}));
  // Without addresses, en1 must appear in the interface list and yet have no entry of its own.
  state.setInterface(FakeNetworkState::ethernet("en1", "aa:bb:cc:00:11:23"));
  state.setPrimary(platform::PrimaryRoute{"en0", "10.0.0.1"});
  state.commit();

  EXPECT_EQ(state.copyValue(platform::networkInterfaceListKey()),
            Value(platform::Dictionary{{"Interfaces", Value(platform::Array{Value("en0"), Value("en1")})}}));
  EXPECT_EQ(state.copyValue("State:/Network/Interface/en0/IPv4"),
            Value(platform::Dictionary{{"Addresses", Value(platform::Array{Value("10.0.0.5")})}}));
  EXPECT_EQ(state.copyValue("State:/Network/Interface/en0/IPv6"),
            Value(platform::Dictionary{{"Addresses", Value(platform::Array{Value("fe80::1")})}}));
  EXPECT_FALSE(state.copyValue("State:/Network/Interface/en1/IPv4")) << "no addresses, no entry";
  EXPECT_EQ(state.copyValue("State:/Network/Global/IPv4"),
            Value(platform::Dictionary{{"PrimaryInterface", Value("en0")}, {"Router", Value("10.0.0.1")}}));
  EXPECT_EQ(state.copyAllInterfaces().size(), 2u);

  EXPECT_FALSE(state.copyValue(platform::networkGlobalIPv6Key())) << "no IPv6 default route";

  // A commit replaces the whole snapshot, so the IPv4 entry of the first one must vanish rather
  // than linger beside the new IPv6 entry.
  state.setPrimary(std::nullopt);
  state.setPrimaryIPv6(platform::PrimaryRoute{"en0", "fe80::1"});
  state.commit();
  EXPECT_FALSE(state.copyValue(platform::networkGlobalIPv4Key()));
  EXPECT_EQ(state.copyValue("State:/Network/Global/IPv6"),
            Value(platform::Dictionary{{"PrimaryInterface", Value("en0")}, {"Router", Value("fe80::1")}}));
}

TEST(NetworkState, AWatchHearsOnlyItsOwnKeysAndOnlyWhenTheyChange) {
  platform::RunLoop loop;
  FakeNetworkState state;
  state.setInterface(FakeNetworkState::ethernet("en0", "aa:bb:cc:00:11:22", {"10.0.0.5"}));
  state.setInterface(FakeNetworkState::ethernet("en1", "aa:bb:cc:00:11:23", {"10.1.0.5"}));
  // Committed before the watch exists, so these first entries are not reported to it.
  state.commit();

  Calls calls;
  auto watch = state.watch({platform::networkInterfaceIPv4Key("en0"), platform::networkGlobalIPv4Key()}, loop,
                           [&](const std::vector<std::string>& keys) { calls.push_back(keys); });

  state.interface("en1").ipv4 = {"10.1.0.6"};  // not watched
  state.commit();
  state.commit();  // nothing changed
  state.interface("en0").ipv4 = {"10.0.0.6"};
  // No primary was set before, so the global entry is new; the empty router only leaves its Router
  // key out.
  state.setPrimary(platform::PrimaryRoute{"en0", ""});
  state.commit();
  deliver(loop);
  // Three commits make one call: the first touches only en1, the second changes nothing, and the
  // third changes both watched keys, which arrive together.
  ASSERT_EQ(calls.size(), 1u);
  // Keys come in sorted order, not in the order given to watch, so Global precedes Interface.
  EXPECT_EQ(calls[0],
            (std::vector<std::string>{"State:/Network/Global/IPv4", "State:/Network/Interface/en0/IPv4"}));

  // An entry going away is a change too.
  state.interface("en0").ipv4.clear();
  state.commit();
  deliver(loop);
  ASSERT_EQ(calls.size(), 2u);
  // The primary route still names en0 and its entry is unchanged, so only the address key is
  // reported.
  EXPECT_EQ(calls[1], (std::vector<std::string>{"State:/Network/Interface/en0/IPv4"}));
}

TEST(NetworkState, ACancelledWatchIsNeverCalledEvenWithCallsUnderWay) {
  platform::RunLoop loop;
  FakeNetworkState state;
  state.commit();
  int calls = 0;
  auto watch = state.watch({platform::networkInterfaceListKey()}, loop, [&](const auto&) { ++calls; });
  state.setInterface(FakeNetworkState::ethernet("en0", "aa:bb:cc:00:11:22"));
  state.commit();  // posted, not yet run
  // The queued call holds its own reference to the record, so only the closed gate can keep the
  // callback from running.
  watch.cancel();
  // Runs the loop past the queued call, so a count of zero means it was stopped and not merely
  // still waiting.
  deliver(loop);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(watch.isActive());
}

TEST(NetworkState, AWatchOutlivingTheStateAndTheLoopIsHarmless) {
  // Declared outside the block so that the handle is still active when the store and then the loop
  // are destroyed.
  platform::NetworkStateWatch watch;
  {
    platform::RunLoop loop;
    auto state = std::make_unique<FakeNetworkState>();
    watch = state->watch({platform::networkInterfaceListKey()}, loop, [](const auto&) {});
    state->setInterface(FakeNetworkState::ethernet("en0", "aa:bb:cc:00:11:22"));
    // Leaves a call queued on a loop that goes away without having run it.
    state->commit();
  }
  // Cancelling needs only the record, which the handle itself keeps alive, and does not go through
  // the store.
  watch.cancel();
}

}  // namespace
