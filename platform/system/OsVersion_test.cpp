/*
 * Checks the default version, the nesting of scoped replacements and the mapping between kernel
 * majors and versions. The scope test relies on no other code having left a different version set
 * in the process.
 */
#include "platform/system/OsVersion.h"

#include <gtest/gtest.h>

namespace {

TEST(OsVersionTest, DefaultsToElCapitanAndScopesRestore) {
  EXPECT_EQ(platform::osVersion(), (platform::OsVersion{10, 11, 0}));
  EXPECT_EQ(platform::osVersion().kernelMajor(), 15);
  EXPECT_EQ(platform::kernelRelease(), "15.0.0");
  {
    platform::ScopedOsVersion outer(platform::OsVersion{10, 8, 5});
    EXPECT_EQ(platform::osVersion().kernelMajor(), 12);
    EXPECT_EQ(platform::kernelRelease(), "12.5.0");
    {
      platform::ScopedOsVersion inner(platform::OsVersion::fromKernelMajor(13));
      EXPECT_EQ(platform::osVersion(), (platform::OsVersion{10, 9, 0}));
    }
    EXPECT_EQ(platform::osVersion(), (platform::OsVersion{10, 8, 5}));
  }
  EXPECT_EQ(platform::osVersion(), (platform::OsVersion{10, 11, 0}));
}

TEST(OsVersionTest, KernelMajorRoundTrips) {
  // The list spans the change of rule at 20: 19 becomes 10.15 and returns by adding 4, while 20
  // becomes 11.0 and returns by adding 9.
  for (int kernel : {9, 12, 13, 14, 15, 19, 20, 23}) {
    EXPECT_EQ(platform::OsVersion::fromKernelMajor(kernel).kernelMajor(), kernel) << kernel;
  }
  EXPECT_EQ(platform::OsVersion::fromKernelMajor(20), (platform::OsVersion{11, 0, 0}));
}

}  // namespace
