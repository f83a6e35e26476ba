/*
 * Checks the user manager against fixed tables, a source that fails at first, the machine's own
 * accounts and real programs. Most cases build their own manager, while RealAccounts uses the
 * process-wide one. Log expectations count matching lines in the fixture's captured system log, so
 * changing a message's wording in the manager breaks them.
 */
#include "installer/usermanager/QMEInstallerUserManager.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/system/Users.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using installer::AccountTable;
using Table = QMEInstallerUserManager::Table;

// A source whose first reads fail, to show that a failed read is retried.
class FlakySource : public installer::AccountSource {
 public:
  // Counts down with each read: at 1 the first read fails and the second answers the table.
  int failures = 1;
  int reads = 0;
  std::optional<AccountTable> users() override {
    ++reads;
    if (failures-- > 0) return std::nullopt;
    return AccountTable{{"root", 0}};
  }
  // Goes through users(), so both kinds of read share the two counters.
  std::optional<AccountTable> groups() override { return users(); }
};

class UserManagerTest : public ::testing::Test {
 protected:
  // Must stay ahead of `diagnostics`, which is initialized from it; members are built in
  // declaration order.
  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  logcapture::SystemLog systemLog;
};

TEST_F(UserManagerTest, InjectedTablesAndTheRuleGroupNames) {
  auto source = std::make_shared<installer::TableAccountSource>(
      AccountTable{{"root", 0}, {"_www", 70}, {"alice", 501}, {"_www", 71}},
      AccountTable{{"staff", 20}, {"wheel", 99}, {"admin", 98}});
  QMEInstallerUserManager manager(source);
  // "_www" is listed with 70 and then 71, and the later entry stays.
  EXPECT_EQ(manager.users(), (Table{{"root", 0}, {"_www", 71}, {"alice", 501}}));
  // The rule names always mean the platform's groups.
  EXPECT_EQ(manager.groups(), (Table{{"staff", 20}, {"wheel", 0}, {"admin", platform::adminGroupId()}}));
  manager.setUsers({{"bob", 7}});
  EXPECT_EQ(manager.users(), (Table{{"bob", 7}}));
  // Reads the source again, which drops the table set by hand and brings "alice" back.
  manager.updateUsersAndGroups();
  EXPECT_EQ(manager.users().at("alice"), 501u);
}

TEST_F(UserManagerTest, FailedReadIsTriedAgainOnNextAccess) {
  auto source = std::make_shared<FlakySource>();
  QMEInstallerUserManager manager(source);
  EXPECT_TRUE(manager.users().empty());
  EXPECT_EQ(manager.users(), (Table{{"root", 0}}));
  EXPECT_EQ(manager.users(), (Table{{"root", 0}}));
  // Three accesses cost two reads: the failed one and the one whose table was kept for the third.
  EXPECT_EQ(source->reads, 2);
}

TEST_F(UserManagerTest, RealAccounts) {
  auto& manager = QMEInstallerUserManager::defaultManager();
  EXPECT_EQ(manager.users().at("root"), 0u);
  auto groups = manager.groups();
  EXPECT_EQ(groups.at("root"), 0u);
  EXPECT_EQ(groups.at("wheel"), 0u);
  // Ties the "admin" name to the host's "sudo" group, or to gid 0 where there is none.
  EXPECT_EQ(groups.at("admin"), platform::groupIdByName("sudo").value_or(0));
  foundation::Error error;
  auto names = manager.findUserNamesForUID(0, &error);
  ASSERT_TRUE(names);
  // Relies on the host listing "root" before any other account with uid 0.
  EXPECT_EQ(names->front(), "root");
}

TEST_F(UserManagerTest, NamesOfAUid) {
  auto source = std::make_shared<installer::TableAccountSource>(
      AccountTable{{"root", 0}, {"alice", 501}, {"toor", 0}, {"alias", 501}}, AccountTable{});
  QMEInstallerUserManager manager(source);
  foundation::Error error;
  EXPECT_EQ(manager.findUserNamesForUID(501, &error), (std::vector<std::string>{"alice", "alias"}));
  EXPECT_EQ(manager.findUserNamesForUID(0, &error), (std::vector<std::string>{"root", "toor"}));
  EXPECT_FALSE(manager.findUserNamesForUID(502, &error));
  // An unknown uid is not an error, so the struct passed in keeps its empty domain.
  EXPECT_TRUE(error.domain.empty());
  EXPECT_EQ(systemLog.count("Query for user id 502 returned no results."), 1u);

  // A fresh source, because the single failure is used up by the first read.
  auto failing = std::make_shared<FlakySource>();
  QMEInstallerUserManager broken(failing);
  EXPECT_FALSE(broken.findUserNamesForUID(0, &error));
  EXPECT_EQ(error.domain, "com.quarix.installer");
  EXPECT_EQ(error.code, 1);
}

TEST_F(UserManagerTest, CommandsTakeTheirArgumentsAsGiven) {
  std::string output;
  // A blank inside an argument and a leading dash stay one argument each.
  ASSERT_TRUE(QMEInstallerUserManager::execCmd("/usr/bin/printf", {"%s|", "two words", "-n"}, &output));
  // printf repeats its format for each remaining argument, so "%s|" with two arguments prints two
  // fields; a split at the blank would give three.
  EXPECT_EQ(output, "two words|-n|");
  EXPECT_EQ(systemLog.count("Launching task /usr/bin/printf with args: [%s|, two words, -n]"), 1u);
}

TEST_F(UserManagerTest, FailingAndEndlessCommands) {
  std::string output;
  EXPECT_FALSE(QMEInstallerUserManager::execCmd("/bin/sh", {"-c", "echo out; echo err >&2; exit 1"}, &output));
  // Output written before the failing exit still reaches the caller.
  EXPECT_EQ(output, "out\n");
  EXPECT_EQ(systemLog.count("Error executing \"/bin/sh\" \n\tstatus code: 1 \n\tstandardError: err\n "
                            "\n\tstandardOutput: out\n"),
            1u);

  // The 200 ms limit ends the sleep long before its 1000 seconds, and the log shows status 1
  // rather than a signal number.
  EXPECT_FALSE(QMEInstallerUserManager::execCmd("/bin/sleep", {"1000"}, nullptr, std::chrono::milliseconds(200)));
  EXPECT_EQ(systemLog.count("Error executing \"/bin/sleep\" \n\tstatus code: 1 "), 1u);
  // A program that cannot be started reports plain failure, and a null output pointer is accepted.
  EXPECT_FALSE(QMEInstallerUserManager::execCmd("/no/such/program", {}, nullptr));
}

}  // namespace
