/*
 * Checks the look-ups against the machine's own user database, counting on root having uid and gid
 * 0, and the setting defaults inside a sandbox.
 */
#include "platform/system/Users.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/testkit/SandboxRoot.h"

namespace {

TEST(UsersTest, LooksUpByUidAndName) {
  auto root = platform::userByUid(0);
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "root");
  EXPECT_EQ(root->uid, 0u);
  auto byName = platform::userByName("root");
  ASSERT_TRUE(byName);
  EXPECT_EQ(byName->home, root->home);
  auto self = platform::userByUid(getuid());
  // The uid running the tests may have no entry, as in some containers; the round trip by name
  // needs one.
  if (self) {
    EXPECT_EQ(platform::userByName(self->name)->uid, getuid());
  }
  EXPECT_FALSE(platform::userByUid(3999999999u));
  EXPECT_FALSE(platform::userByName("no-such-user-quarix"));
  EXPECT_EQ(platform::groupIdByName("root"), 0u);
  EXPECT_FALSE(platform::groupIdByName("no-such-group-quarix"));
}

TEST(UsersTest, AdminGroupAndHomeRootDefaults) {
  testkit::SandboxRoot sandbox;
  EXPECT_EQ(platform::adminGroupId(), platform::groupIdByName("sudo").value_or(0));
  EXPECT_EQ(platform::userHomeRoot(), "/home");
}

}  // namespace
