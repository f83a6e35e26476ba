/*
 * Installs a fixture product that carries its own removal wizard, then has the wizard's deployer
 * remove everything with --force_remove, the wizard included. Both rounds share one sandbox, so
 * the second install must succeed on what the first removal left behind. The rounds differ in a
 * single step: whether the install record is deleted before the removal.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "installer/common/InstallerConstants.h"
#include "installer/deployer/BundleManifest.h"
#include "installer/deployer/Deployer.h"
#include "installer/deployer/FixtureBundle.h"
#include "installer/teardown/TeardownTestSupport.h"
#include "support/codesign/QMESigningValidator.h"
#include "testing/testkit/SandboxRoot.h"

namespace fs = std::filesystem;
using namespace deployertest;
using platform::systemPath;

namespace {

// The payload's removal wizard: installed sealed, its own deployer removing
// by the install record when there is one, else by its own manifests, and
// taking its own bundle along.
TEST(TeardownBundle, TheInstalledWizardRemovesByTheRecordOrItsOwnManifests) {
  testkit::SandboxRoot root;
  testkit::TempDir work("quarix-teardown");
  FixtureOptions options;
  options.code = "opm";
  options.teardown = QUARIX_STAGERUNNER_STANDIN_PATH;  // any program stands for the wizard's
  const auto bundle = makeFixtureBundle(work.path(), "QuarixSetup.app", options);
  const fs::path teardown = systemPath(kTeardownPlace);
  for (bool record : {true, false}) {
    SCOPED_TRACE(record ? "by the record" : "by its own manifests");
    ASSERT_EQ(runDeployer(bundle, {"--install"}).code, 0);
    ASSERT_TRUE(fs::exists(teardown / "Contents/MacOS/QuarixTeardown"));
    ASSERT_TRUE(fs::exists(teardown / kQMEStageRunnerPath));
    EXPECT_TRUE(support::QMESigningValidator::isSignedCodeValid(teardown.string()));
    // The second round has to work from what the wizard's bundle holds, so its manifest must be
    // readable and name the product before anything is removed.
    auto own = installer::readBundleManifest(teardown.string());
    ASSERT_TRUE(own);
    EXPECT_EQ(own->productCode, "opm");
    // Just the record goes; the receipt folder itself stays, and must still be gone after the
    // removal.
    if (!record) fs::remove(fs::path(installer::Deployer::receiptFolder("opm")) / installer::kInstallRecordName);
    const auto run = runDeployer(teardown, {"--force_remove"});
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.code, 0) << teardowntest::readText(systemPath("/var/log/install.log"));
    EXPECT_FALSE(fs::exists(systemPath(kToolPlace)));
    EXPECT_FALSE(fs::exists(systemPath(kTextPlace)));
    EXPECT_FALSE(fs::exists(teardown));
    EXPECT_FALSE(fs::exists(installer::Deployer::receiptFolder("opm")));
  }
}

}  // namespace
