/*
 * Writes a sample manifest to a temporary folder and reads it back, then checks that bad paths and
 * product codes are refused on reading. The refusal test skips the disk and passes the two
 * property lists straight from the writing functions to manifestFromPlists. That works because the
 * writing side stores a bad path unchanged.
 */
#include "installer/deployer/BundleManifest.h"

#include <gtest/gtest.h>

#include "installer/common/ManifestConstants.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using installer::BundleManifest;
using installer::PayloadItem;

// Covers each item kind plus a remove-only folder and an external file, so that every optional
// field differs from its default somewhere and a field lost in conversion breaks the equality
// check.
BundleManifest sample() {
  BundleManifest m;
  m.productName = "Quarix Anti-Virus";
  m.productCode = "opm-sa";
  m.payloadVersion = "9.1";
  m.payloadSize = 12;
  m.crossGrades = {"opm"};
  auto item = [](PayloadItem::Kind kind, std::string path, std::uint32_t mode) {
    PayloadItem i;
    i.kind = kind;
    i.path = std::move(path);
    i.mode = mode;
    return i;
  };
  m.items = {item(PayloadItem::Kind::Directory, "opt/quarix", 0755), item(PayloadItem::Kind::File, "opt/quarix/a", 0755),
             item(PayloadItem::Kind::Link, "opt/quarix/b", 0777), item(PayloadItem::Kind::Directory, "var/cache/quarix", 0755),
             item(PayloadItem::Kind::File, "opt/quarix/c", 0644)};
  // Only the form of a digest matters here: 64 hex digits, the length of a SHA-256, with no
  // content behind them.
  m.items[1].sha256 = std::string(64, 'a');
  m.items[1].size = 12;
  m.items[2].linkTarget = "a";
  m.items[3].removeOnly = true;
  m.items[4].sha256 = std::string(64, 'b');
  m.items[4].externalSource = "c.dat";
  m.items[4].owner = "daemon";
  m.items[4].group = "admin";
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
    // Item 1 is an ordinary file that is otherwise valid, so the path alone causes the refusal.
    m.items[1].path = bad;
    EXPECT_FALSE(installer::manifestFromPlists(installer::indexPlist(m), installer::componentPlist(m)));
  }
  BundleManifest m = sample();
  m.productCode = "../x";
  EXPECT_FALSE(installer::manifestFromPlists(installer::indexPlist(m), installer::componentPlist(m)));
  // Dots inside a component are allowed; only a component that is exactly "." or ".." is refused.
  EXPECT_TRUE(installer::isPlainRelativePath("opt/quarix/QuarixRefresh.app/Contents"));
}

}  // namespace
