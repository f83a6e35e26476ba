/*
 * Expands the key list a second time, into a table of names and values, and checks each value
 * against the rule that derives it from the name or against a fixed exception. Size, a few
 * positions and uniqueness are pinned too, so adding, moving or removing a key can require a
 * change here.
 */
#include "installer/common/ManifestConstants.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

struct Key {
  std::string name;
  std::string value;
};

// The # operator gives the constant's name as text, while the plain use reads the constant itself,
// so the stored value is what the header really defines.
#define QME_INSTALLER_MANIFEST_KEY_ENTRY(name, value) Key{#name, name},
const std::vector<Key> kKeys = {QME_INSTALLER_MANIFEST_KEYS(QME_INSTALLER_MANIFEST_KEY_ENTRY)};
#undef QME_INSTALLER_MANIFEST_KEY_ENTRY

std::string withoutPrefix(const std::string& name) {
  // kManifestIndex must come before the shorter kManifest: otherwise kManifestIndexPayloadSize
  // would give "IndexPayloadSize" instead of "PayloadSize".
  for (const char* prefix : {"kQMEManifest", "kManifestIndex", "kManifest"}) {
    std::string p = prefix;
    if (name.rfind(p, 0) == 0) return name.substr(p.size());
  }
  return name;
}

TEST(ManifestConstantsTest, TheDeployersSixtyEightAndTheKeysAddedAfterThemFollowTheNamingRule) {
  const std::map<std::string, std::string> exceptions = {
      {"kQMEManifestDirectoryPath", "Contents/Install/Manifests"},
      {"kQMEManifestIndexName", "Index.plist"},
      {"kManifestIndexDictionaryOfProducts", "Products"},
      {"kManifestIndexListOfPhases", "ListOfInstallPhases"},
      {"kManifestIndexProductDetectionArray", "ProductDetectionList"},
      {"kManifestExternalManifestCertificatePath", "CertificatePath"},
      {"kManifestFilePath", "Path"},
      {"kManifestIsExecutable", "IsMach-OExecutable"},
      {"kManifestPlatformVersion", "platformVersion"},
  };
  // The deployer's 68, then the keys this deployer added after them.
  ASSERT_EQ(kKeys.size(), 71u);
  EXPECT_EQ(kKeys[67].name, "kManifestGroupName");
  std::set<std::string> values;
  size_t exceptionsSeen = 0;
  for (const auto& key : kKeys) {
    SCOPED_TRACE(key.name);
    values.insert(key.value);
    auto exception = exceptions.find(key.name);
    if (exception != exceptions.end()) {
      ++exceptionsSeen;
      EXPECT_EQ(key.value, exception->second);
    } else {
      EXPECT_EQ(key.value, withoutPrefix(key.name));
    }
  }
  // Two keys sharing a value would collapse into one set entry and lower this count.
  EXPECT_EQ(values.size(), 71u);
  // Catches an exception whose key was renamed or removed, which the loop alone would pass over.
  EXPECT_EQ(exceptionsSeen, exceptions.size());
  EXPECT_EQ(kKeys.front().name, "kQMEManifestDirectoryPath");
  EXPECT_EQ(kKeys.back().name, "kManifestListOfCreatedDirectories");
  EXPECT_STREQ(kManifestIndexCrossGrades, "CrossGrades");
  EXPECT_STREQ(kManifestRunOnce, "RunOnce");
}

}  // namespace
