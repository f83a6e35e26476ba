/*
 * Pins down the rules other code builds on: when units act, the exact start order of the table,
 * and the lines a service unit must contain. The tests use pure functions and a fixed table, so
 * they need neither root nor systemd.
 */
#include "installer/deployer/DaemonUnits.h"

#include <gtest/gtest.h>

namespace {

TEST(DaemonUnitsTest, UnitsActOnlyOnTheMachinesOwnRootUnderSystemd) {
  EXPECT_TRUE(installer::unitPlacementFor("/", true).active);
  EXPECT_FALSE(installer::unitPlacementFor("/", false).active);
  EXPECT_FALSE(installer::unitPlacementFor("/tmp/sandbox", true).active);
  EXPECT_EQ(installer::unitPlacementFor("/", true).unitFolder, "/etc/systemd/system");
  EXPECT_EQ(installer::unitPlacementFor("/", true).autostartFolder, "/etc/xdg/autostart");
}

TEST(DaemonUnitsTest, TheServiceManagerFirstAndOnlyProgramsOfThePayload) {
  std::vector<std::string> order;
  for (const auto& u : installer::daemonUnits()) order.emplace_back(u.program);
  // The whole order is compared, so adding or moving a table entry means changing this list too.
  EXPECT_EQ(order, (std::vector<std::string>{"QuarixServiceManager", "QuarixPolicyd", "QuarixCleanD", "QuarixQuarantine",
                                             "QuarixExecInfo", "QuarixInspectd", "QuarixRefresh", "QuarixTray"}));
  EXPECT_EQ(installer::findDaemonUnit("QuarixSweeper"), nullptr) << "the service manager starts the scan agent";
  // The payload is given out of order and with the autostart program in it; the result follows the
  // table and drops QuarixTray.
  EXPECT_EQ(installer::serviceUnitNames({{"QuarixRefresh", "r"}, {"QuarixTray", "t"}, {"QuarixPolicyd", "p"}}),
            (std::vector<std::string>{"QuarixPolicyd.service", "QuarixRefresh.service"}));
  const std::string unit = installer::serviceUnitText("QuarixPolicyd", "/opt/quarix/QuarixPolicyd", "QuarixServiceManager.service");
  EXPECT_NE(unit.find("ExecStart=\"/opt/quarix/QuarixPolicyd\"\n"), std::string::npos);
  EXPECT_NE(unit.find("After=QuarixServiceManager.service\n"), std::string::npos);
  EXPECT_NE(unit.find("Restart=on-failure\n"), std::string::npos);
  EXPECT_NE(unit.find("WantedBy=multi-user.target\n"), std::string::npos);
}

}  // namespace
