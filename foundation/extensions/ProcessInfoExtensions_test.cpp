/*
 * Checks version parsing, the version predicates and the process and user lookups against the
 * running system. The version tests either read the default version or first install one through a
 * scoped override, then query the free functions, which take no version argument. The lookup test
 * compares results with what POSIX calls report for the test process itself, so no fixed ids are
 * needed apart from user 0.
 */
#include "foundation/extensions/ProcessInfoExtensions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/system/OsVersion.h"

namespace {
using namespace foundation::NSProcessInfoExtensions;

TEST(ProcessInfoExtensions, SystemMajorNumberForString) {
  // The accepted form is "10." plus a decimal minor, and the result is the minor plus 4: "10.9"
  // gives 9 + 4 = 13. A missing part, a third component, a sign or another major gives kNotFound.
  const std::pair<const char*, long> cases[] = {
      {"10.9", 13},        {"10.11", 15},      {"10.0", 4},       {"10", kNotFound},     {"11.1", kNotFound},
      {"10.a", kNotFound}, {"10.", kNotFound}, {".9", kNotFound}, {"10.9.1", kNotFound}, {"10.-1", kNotFound},
  };
  for (const auto& [text, value] : cases)
    EXPECT_EQ(systemMajorNumberForSystemMajorString(text), value) << text;
}

TEST(ProcessInfoExtensions, DefaultIsElCapitan) {
  EXPECT_EQ(systemMajorNumber(), 15);
  EXPECT_EQ(systemMajorString(), "10.11");
  EXPECT_EQ(osVersionString(), "10.11.0");
  EXPECT_TRUE(isMacOSX11ElCapitanOrAbove());
}

TEST(ProcessInfoExtensions, VersionTestsFollowTheKernelMajor) {
  // Rows are filled by position, so the flags must stay in the order in which the expectations
  // below read them.
  struct Case {
    int minor;
    bool sixOrBelow, sevenOrAbove, eight, eightOrAbove, eightOrBelow, nineOrAbove, nine, ten, tenOrAbove,
        elevenOrAbove;
  };
  const Case cases[] = {
      {6, true, false, false, false, true, false, false, false, false, false},
      {7, false, true, false, false, true, false, false, false, false, false},
      {8, false, true, true, true, true, false, false, false, false, false},
      {9, false, true, false, true, false, true, true, false, false, false},
      {10, false, true, false, true, false, true, false, true, true, false},
      {11, false, true, false, true, false, true, false, false, true, true},
  };
  for (const auto& c : cases) {
    // Declared inside the loop body, ahead of the queries, so each row is read under its own
    // version.
    platform::ScopedOsVersion version({10, c.minor, 2});
    SCOPED_TRACE(c.minor);
    EXPECT_EQ(systemMajorNumber(), c.minor + 4);
    EXPECT_EQ(systemMajorString(), "10." + std::to_string(c.minor));
    EXPECT_EQ(osVersionString(), "10." + std::to_string(c.minor) + ".2");
    EXPECT_EQ(isMacOSX6OrBelow(), c.sixOrBelow);
    EXPECT_EQ(isMacOSX7OrAbove(), c.sevenOrAbove);
    EXPECT_EQ(isMacOSX8MountainLion(), c.eight);
    EXPECT_EQ(isMacOSX8OrAbove(), c.eightOrAbove);
    EXPECT_EQ(isMacOSX8OrBelow(), c.eightOrBelow);
    EXPECT_EQ(isMacOSX9OrAbove(), c.nineOrAbove);
    EXPECT_EQ(isMacOSX9Mavericks(), c.nine);
    EXPECT_EQ(isMacOSX10Yosemite(), c.ten);
    EXPECT_EQ(isMacOSX10YosemiteAndAbove(), c.tenOrAbove);
    EXPECT_EQ(isMacOSX11ElCapitanOrAbove(), c.elevenOrAbove);
  }
}

TEST(ProcessInfoExtensions, ProcessAndUserLookups) {
  // The callbacks capture this by reference; the count of 2 shows that each lookup reported
  // exactly once before returning, for the failed pid too.
  int calls = 0;
  processInfoForPid(
      getpid(), [&](pid_t parent, uid_t realUid, uid_t effectiveUid, const std::optional<std::string>& name,
                    const std::optional<std::string>& error) {
        ++calls;
        EXPECT_EQ(parent, getppid());
        EXPECT_EQ(realUid, getuid());
        EXPECT_EQ(effectiveUid, geteuid());
        EXPECT_TRUE(name && !name->empty());
        EXPECT_FALSE(error);
      });
  processInfoForPid(-1, [&](pid_t parent, uid_t, uid_t, const std::optional<std::string>& name,
                            const std::optional<std::string>& error) {
    ++calls;
    EXPECT_EQ(parent, 0);
    EXPECT_FALSE(name);
    EXPECT_EQ(error, "No process info found");
  });
  EXPECT_EQ(calls, 2);

  auto path = processPathForPid(getpid());
  // Stops the test here when there is no path, since the next line dereferences it.
  ASSERT_TRUE(path);
  EXPECT_NE(path->find("foundation_extensions_test"), std::string::npos);
  EXPECT_EQ(posixNameForUid(0), "root");
  EXPECT_TRUE(fullNameForUid(0));
  // The value fits an unsigned 32-bit id but not a signed one; the test relies on no account
  // having it.
  EXPECT_FALSE(posixNameForUid(4000000000u));
  EXPECT_FALSE(fullNameForUid(4000000000u));
}

}  // namespace
