#include "installer/deployer/BundleManifest.h"

#include <gtest/gtest.h>

#include "installer/common/ManifestConstants.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using installer::BundleManifest;
using installer::PayloadItem;

BundleManifest sample() {
  BundleManifest m;
  m.productName = "Quarix Anti-Virus";
  m.productCode = "opm-sa";
  m.payloadVersion = "9.1";
  m.payloadSize = 12;
  m.crossGrades = {"opm"};
  m.items = {PayloadItem{PayloadItem::Kind::Directory, "opt/quarix", "", 0, 0755},
             PayloadItem{PayloadItem::Kind::File, "opt/quarix/a", std::string(64, 'a'), 12, 0755},
             PayloadItem{PayloadItem::Kind::Link, "opt/quarix/b", "", 0, 0777, "root", "wheel", "a"},
             PayloadItem{PayloadItem::Kind::Directory, "var/cache/quarix", "", 0, 0755, "root", "wheel", "", true}};
  m.units = {{"QuarixPolicyd", "opt/quarix/a"}};
  return m;
}

TEST(BundleManifestTest, RoundTripsThroughTheManifestFolder) {
  testkit::TempDir dir;
  ASSERT_TRUE(installer::writeBundleManifest(dir.path().string(), sample()));
  auto back = installer::readBundleManifest(dir.path().string());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, sample());
  EXPECT_EQ(installer::indexPlist(sample()).find(kManifestIndexProductCode)->stringValue(), "opm-sa");
}

TEST(BundleManifestTest, RefusesPathsThatLeaveThePayloadRoot) {
  for (const char* bad : {"/etc/passwd", "opt/../../etc", "opt//x", "./x", "x/", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(installer::isPlainRelativePath(bad));
    BundleManifest m = sample();
    m.items[1].path = bad;
    EXPECT_FALSE(installer::manifestFromPlists(installer::indexPlist(m), installer::componentPlist(m)));
  }
  BundleManifest m = sample();
  m.productCode = "../x";
  EXPECT_FALSE(installer::manifestFromPlists(installer::indexPlist(m), installer::componentPlist(m)));
  EXPECT_TRUE(installer::isPlainRelativePath("opt/quarix/QuarixRefresh.app/Contents"));
}

}  // namespace
