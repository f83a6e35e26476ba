/*
 * Checks detection against folders created in a sandbox root and a temporary folder, so that
 * absolute and relative detection paths are both resolved on disk. The fixture supplies the two
 * roots, the log captures and helpers that create a relative folder or a receipt, while each test
 * builds its manifest dictionaries in memory. The edition texts need no disk and are tested
 * without the fixture.
 */
#include "installer/detection/QMEInstallerProductDetection.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/core/SystemPath.h"
#include "testing/logcapture/LogCapture.h"
#include "testing/testkit/SandboxRoot.h"

namespace {

using platform::Array;
using platform::Dictionary;
using platform::Value;
namespace detection = QMEInstallerProductDetection;
namespace fs = std::filesystem;

class ProductDetectionTest : public ::testing::Test {
 protected:
  // Must stay ahead of diagnostics, which is constructed from it; members are built in the order
  // they are declared.
  testkit::SandboxRoot root;
  logcapture::DiagnosticsLog diagnostics{root};
  logcapture::SystemLog systemLog;
  testkit::TempDir bundleRoot;  // the folder relative detection paths start from

  std::string relative(const std::string& name) const {
    fs::create_directories(bundleRoot.path() / name);
    return name;
  }
  // This place must agree with the receipt path detectInstalledProductFor() builds from its
  // constants, or the cross-grade test finds nothing.
  void receipt(const std::string& product) const {
    root.makeDir("/Library/Application Support/Quarix/" + product + "/Installer.app");
  }
};

TEST_F(ProductDetectionTest, DetectionListsOfPathsAndAlternatives) {
  const std::string a = "/Library/Quarix A";
  const std::string c = "/Library/Quarix C";
  // sub is never created, so the path is found only when it is reduced to B before the disk is
  // asked.
  const std::string b = "sub/../B";  // standardised below the root folder
  struct Case {
    bool haveA, haveB, haveC, expected;
  };
  // The columns are A, B, C and the expected value of A and (B or C). The fourth row fails because
  // both alternatives are missing, the fifth because A is.
  const Case cases[] = {
      {true, true, false, true}, {true, false, true, true}, {true, true, true, true},
      {true, false, false, false}, {false, true, true, false},
  };
  for (const auto& c0 : cases) {
    SCOPED_TRACE(::testing::Message() << c0.haveA << c0.haveB << c0.haveC);
    // Clears all three places first, so that folders left by the previous row cannot satisfy this
    // one.
    fs::remove_all(platform::systemPath(a));
    fs::remove_all(platform::systemPath(c));
    fs::remove_all(bundleRoot.path() / "B");
    if (c0.haveA) root.makeDir(a);
    if (c0.haveB) relative("B");
    if (c0.haveC) root.makeDir(c);
    Array list{a, Array{b, c}};
    EXPECT_EQ(detection::isMatchForDetectionPaths(list, bundleRoot.path().string()), c0.expected);
  }
  EXPECT_GE(systemLog.count("Checking detection path: /Library/Quarix A"), 1u);
}

TEST_F(ProductDetectionTest, EntriesAndRemovals) {
  root.makeDir("/Library/Old");
  const Dictionary noPaths{{"ProductName", "none"}};
  const Dictionary empty{{"ProductName", "empty"}, {"ProductDetectionPaths", Array{}}};
  const Dictionary number{{"ProductName", "number"}, {"ProductDetectionPaths", Array{Value(5)}}};
  const Dictionary old{{"ProductName", "old"}, {"ProductDetectionPaths", Array{"/Library/Old"}}};
  EXPECT_FALSE(detection::productIsDetectedFor(noPaths, "/"));
  // A list that is present but empty counts as detected, while the missing list of noPaths does
  // not.
  EXPECT_TRUE(detection::productIsDetectedFor(empty, "/"));
  EXPECT_FALSE(detection::productIsDetectedFor(number, "/"));
  // Counted before the removal search below, which examines the number entry again and would log
  // once more.
  EXPECT_EQ(systemLog.count("Expected to find NSString or NSArray instance. Found"), 1u);

  // Both old and empty would be detected; old stands first and must be the one returned.
  Dictionary removals{{"ProductRemovals", Array{noPaths, number, old, empty}}};
  auto found = detection::detectFirstProductForRemoval(removals, "/");
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, Value(old));
  EXPECT_FALSE(detection::detectFirstProductForRemoval(Dictionary{{"ProductRemovals", Array{noPaths}}}, "/"));
}

TEST_F(ProductDetectionTest, CrossGradesInListOrder) {
  Dictionary manifest{{"Products",
                       Dictionary{{"New", Dictionary{{"CrossGrades", Array{Dictionary{{"ProductName", "Older"}},
                                                                           Dictionary{{"ProductName", "Newest"}},
                                                                           Dictionary{{"ProductName", "Mid"}}}}}}}}};
  EXPECT_FALSE(detection::detectInstalledProductFor("New", manifest));
  // Mid gets its receipt first but stands after Newest in the list, so the result shows that list
  // order decides. Older has no receipt and is passed over.
  receipt("Mid");
  receipt("Newest");
  EXPECT_EQ(detection::detectInstalledProductFor("New", manifest), "Newest");
  EXPECT_FALSE(detection::detectInstalledProductFor("Unknown", manifest));
  // This lookup goes by name alone and would find Mid without its receipt.
  auto grade = detection::crossGradeDictionaryFromProduct("Mid", "New", manifest);
  ASSERT_TRUE(grade);
  EXPECT_EQ(*grade, (Dictionary{{"ProductName", "Mid"}}));
  EXPECT_FALSE(detection::crossGradeDictionaryFromProduct("Other", "New", manifest));
}

TEST(ProductTypeSelectorTest, HomeEditionTexts) {
  namespace selector = QMEQuarixBootstrapProductTypeSelector;
  EXPECT_EQ(selector::stringToLocalize("Quarix Cloud Security Installer", 1), "Quarix Anti-Virus Installer");
  EXPECT_EQ(selector::stringToLocalize("Minimum requirements: OS X 10.7 or later and 1GB of free disk space.", 1),
            "Minimum requirements: OS X 10.8 or later and 1GB of free disk space.");
  EXPECT_EQ(selector::stringToLocalize("Quarix Cloud Security Installer", 0), "Quarix Cloud Security Installer");
  EXPECT_EQ(selector::stringToLocalize("Other text", 1), "Other text");
  EXPECT_EQ(selector::fileToOpen("Welcome.rtf", 1), "Welcome.rtf_home");
  EXPECT_EQ(selector::fileToOpen("Welcome.rtf", 0), "Welcome.rtf");
}

}  // namespace
