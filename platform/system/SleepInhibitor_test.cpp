// The sleep inhibitor against a private bus with a login manager of the
// test's, and without any.
#include "platform/system/SleepInhibitor.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "testing/standin/StandInProcess.h"

namespace {

class SleepInhibitorTest : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so one test's bus address does not carry over to the next.
  void TearDown() override { ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS"); }
};

TEST_F(SleepInhibitorTest, TheLockIsTakenWithItsNameAndHeldUntilTheInhibitorGoes) {
  testkit::StandInProcess bus("/usr/bin/dbus-daemon", {"--session", "--nofork", "--print-address"});
  // With --print-address the daemon writes its address as a line on standard output.
  const auto address = bus.nextLine();
  ASSERT_TRUE(address && !address->empty());
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address->c_str(), 1);
  testkit::StandInProcess logind(LOGIND_TEST_PEER, {});
  // The login manager must be ready before the inhibitor asks, or the call could find nobody to
  // answer it.
  ASSERT_TRUE(logind.waitReady());

  auto inhibitor = platform::SleepInhibitor::create("Quarix On-Demand Scan", "An on-demand scan is running");
  ASSERT_TRUE(inhibitor);
  EXPECT_EQ(logind.nextLine().value_or(""), "inhibit sleep block Quarix On-Demand Scan");
  // Destroying the inhibitor closes its descriptor, which the peer reports as the release.
  inhibitor.reset();
  EXPECT_EQ(logind.nextLine().value_or(""), "released");
}

TEST_F(SleepInhibitorTest, WithoutALoginManagerCreationFails) {
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quarix-bus", 1);
  // The address names a socket that does not exist, so no connection can be made and creation
  // returns null.
  EXPECT_FALSE(platform::SleepInhibitor::create("Quarix On-Demand Scan", "test"));
}

}  // namespace
