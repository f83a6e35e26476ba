// The update road of the run script on the whole product: the script run on
// a fresh sandbox by whoever runs the tests.

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/system/Spawn.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

TEST(UpdateRoad, TheNewMarkerIsAllowedBeforeTheUpdateAndDeniedAfterItWithTheNewDataVersion) {
  testkit::TempDir sandbox("quarix-update-road");
  testkit::ScopedEnv root("QUARIX_ROOT", sandbox.path().c_str());
  const auto run = platform::runCommand("/bin/bash", {QUARIX_UPDATE_SCRIPT, QUARIX_BUILD_DIR}, std::chrono::seconds(900));
  ASSERT_TRUE(run.started);
  const std::string& out = run.standardOutput;
  EXPECT_TRUE(run.status.success()) << out << run.standardError;
  const auto before = out.find("Opening the new marker before the update:\n  allowed");
  const auto updated = out.find("\n  state 1\n");
  const auto version = out.find("DataVersion = 1.0.34", updated == std::string::npos ? 0 : updated);
  const auto after = out.find("Opening the new marker after the update:\n  denied");
  EXPECT_NE(before, std::string::npos) << out;
  EXPECT_NE(updated, std::string::npos) << out;
  EXPECT_NE(version, std::string::npos) << out;
  EXPECT_NE(after, std::string::npos) << out;
  EXPECT_LT(before, updated);
  EXPECT_LT(version, after);
}

}  // namespace
