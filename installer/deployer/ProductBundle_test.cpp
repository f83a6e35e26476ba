// The product's own installer bundle (the target installer-bundle),
// installed into a sandbox and removed again.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "installer/common/InstallerConstants.h"
#include "installer/deployer/BundleManifest.h"
#include "installer/deployer/Deployer.h"
#include "installer/deployer/FixtureBundle.h"
#include "platform/core/SystemPath.h"
#include "testing/testkit/SandboxRoot.h"

namespace fs = std::filesystem;
using platform::systemPath;

namespace {

// Every deliverable and data file of the payload by the place the system
// gives it, with the mode it must have.
struct PayloadPlace {
  const char* place;
  unsigned mode;
};
constexpr PayloadPlace kPayload[] = {
    {"/Library/Quarix Anti-Virus/QuarixPolicyd", 0755},
    {"/Library/Quarix Anti-Virus/QuarixPolicyd.qsig", 0644},
    {"/Library/Quarix Anti-Virus/QuarixInspectd", 0755},
    {"/Library/Quarix Anti-Virus/QuarixSweeper", 0755},
    {"/Library/Quarix Anti-Virus/QuarixPoke", 0755},
    {"/Library/Quarix Anti-Virus/QuarixServiceManager", 0755},
    {"/Library/Quarix Anti-Virus/QuarixCleanD", 0755},
    {"/Library/Quarix Anti-Virus/QuarixQuarantine", 0755},
    {"/Library/Quarix Anti-Virus/QuarixExecInfo", 0755},
    {"/Library/Quarix Anti-Virus/QuarixRefresh.app/Contents/MacOS/QuarixRefresh", 0755},
    {"/Library/Quarix Anti-Virus/QuarixRefresh.app/Contents/Resources/QuarixHandoff", 0755},
    {"/Library/Quarix Anti-Virus/QuarixRefresh.app/Contents/Info.plist", 0644},
    {"/Library/Quarix Anti-Virus/Engine/libqavi.so", 0644},
    {"/Library/Quarix Anti-Virus/Engine/libqavi-pyexec.so", 0644},
    {"/Library/Quarix Anti-Virus/VDL/vvf.xml", 0644},
    {"/Library/Quarix Anti-Virus/Resources/MakerRootCertificate.pem", 0644},
    {"/Library/Quarix Anti-Virus/product-info.plist", 0644},
    {"/Library/Quarix Anti-Virus/qau.plist", 0644},
};

TEST(ProductBundleTest, InstallsEveryPayloadItemAtItsPlaceAndRemovesThemAgain) {
  const fs::path bundle = QUARIX_PRODUCT_BUNDLE_PATH;
  ASSERT_TRUE(fs::exists(bundle / kQMEStageRunnerPath)) << "build the target installer-bundle";
  auto manifest = installer::readBundleManifest(bundle.string());
  ASSERT_TRUE(manifest);
  // The payload mirrors the table: each place's Linux path is in the manifest.
  for (const auto& p : kPayload) {
    const std::string rel = deployertest::payloadPath(p.place);
    EXPECT_TRUE(std::any_of(manifest->items.begin(), manifest->items.end(),
                            [&](const installer::PayloadItem& i) { return i.path == rel; }))
        << p.place;
  }
  std::vector<std::string> units;
  for (const auto& u : manifest->units) units.push_back(u.program);
  // Every daemon of the payload, the service manager first, then the tray's
  // login start.
  EXPECT_EQ(units, (std::vector<std::string>{"QuarixServiceManager", "QuarixPolicyd", "QuarixCleanD", "QuarixQuarantine",
                                             "QuarixExecInfo", "QuarixInspectd", "QuarixRefresh", "QuarixTray"}));

  testkit::SandboxRoot root;
  auto run = deployertest::runDeployer(bundle, {"--install"});
  ASSERT_TRUE(run.exited);
  ASSERT_EQ(run.code, 0);
  for (const auto& p : kPayload) {
    struct stat st {};
    ASSERT_EQ(::lstat(systemPath(p.place).c_str(), &st), 0) << p.place;
    EXPECT_EQ(st.st_mode & 07777, p.mode) << p.place;
  }
  // Every manifest item is where the manifest says, below the root.
  for (const auto& item : manifest->items) {
    if (item.removeOnly) continue;
    EXPECT_TRUE(fs::exists(fs::symlink_status(platform::systemRoot() / item.path))) << item.path;
  }
  const fs::path receipt = fs::path(installer::Deployer::receiptFolder(manifest->productCode)) /
                           kQMEInstallerReceiptApplicationName;
  run = deployertest::runDeployer(receipt, {"--remove"});
  ASSERT_TRUE(run.exited);
  EXPECT_EQ(run.code, 0);
  for (const auto& item : manifest->items)
    if (item.kind != installer::PayloadItem::Kind::Directory) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(platform::systemRoot() / item.path))) << item.path;
    }
  EXPECT_FALSE(fs::exists(receipt));
}

}  // namespace
