#include "platform/core/SystemPath.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <ostream>

#include "testing/testkit/SandboxRoot.h"

namespace {

struct RootCase {
  const char* root;  // nullptr: unset
  const char* path;
  const char* expected;
};

void PrintTo(const RootCase& c, std::ostream* os) {
  *os << "root=" << (c.root ? c.root : "(unset)") << " path=" << c.path;
}

class SystemPathTest : public ::testing::TestWithParam<RootCase> {};

TEST_P(SystemPathTest, MapsBelowRoot) {
  const RootCase& c = GetParam();
  testkit::ScopedEnv env("QUARIX_ROOT", c.root);
  EXPECT_EQ(platform::systemPath(c.path), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SystemPathTest,
    ::testing::Values(RootCase{nullptr, "/Library/Preferences/a.plist", "/Library/Preferences/a.plist"},
                      RootCase{"", "/dev/quarix0", "/dev/quarix0"}, RootCase{"/", "/var/run/x", "/var/run/x"},
                      RootCase{"/tmp/r", "/Library/Quarix Anti-Virus/qau.plist",
                               "/tmp/r/Library/Quarix Anti-Virus/qau.plist"},
                      RootCase{"/tmp/r/", "/var/run/quarix/do/n", "/tmp/r/var/run/quarix/do/n"},
                      RootCase{"/tmp/r", "relative/path", "relative/path"}));

TEST(SandboxRootTest, SetsAndRestoresRoot) {
  std::filesystem::path made;
  {
    testkit::SandboxRoot sandbox;
    made = sandbox.path();
    EXPECT_TRUE(std::filesystem::is_directory(made));
    EXPECT_EQ(platform::systemRoot(), made);
    EXPECT_EQ(platform::systemPath("/Library"), (made / "Library").string());
  }
  EXPECT_FALSE(std::filesystem::exists(made));
}

}  // namespace
