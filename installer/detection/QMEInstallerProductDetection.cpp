/*
 * Looks up entries in the manifest's nested dictionaries and tests the disk for the receipts or
 * paths they name. Both cross-grade functions start from crossGradesOf(), one then checking
 * receipts and the other only names. For removals, detectFirstProductForRemoval() passes entries
 * through productIsDetectedFor() to isMatchForDetectionPaths(), where the outer list is an AND and
 * a nested list an OR. The second namespace chooses texts and file names by product type and does
 * not touch the disk.
 */
#include "installer/detection/QMEInstallerProductDetection.h"

#include <filesystem>
#include <system_error>

#include "foundation/logger/Logger.h"
#include "installer/common/InstallerConstants.h"
#include "installer/common/ManifestConstants.h"
#include "installer/detection/ProductTypeTexts.h"
#include "platform/core/SystemPath.h"

namespace QMEInstallerProductDetection {

namespace {

// Goes from the products to the product's entry to its cross-grades; a missing key or a value of
// another type on the way gives null. The result is a pointer and not a copy, so the manifest must
// outlive its use.
const platform::Array* crossGradesOf(const std::string& product, const platform::Dictionary& manifest) {
  const platform::Value* products = manifest.find(kManifestIndexDictionaryOfProducts);
  if (!products || !products->asDictionary()) return nullptr;
  const platform::Value* entry = products->asDictionary()->find(product);
  if (!entry || !entry->asDictionary()) return nullptr;
  const platform::Value* grades = entry->asDictionary()->find(kManifestIndexCrossGrades);
  return grades ? grades->asArray() : nullptr;
}

std::string productNameOf(const platform::Value& entry) {
  const platform::Dictionary* d = entry.asDictionary();
  const platform::Value* name = d ? d->find(kManifestIndexProductName) : nullptr;
  return name && name->asString() ? *name->asString() : std::string();
}

// The error_code form gives false when the path cannot be examined, where the plain form would
// throw.
bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

bool detectionPathExists(const std::string& path, const std::string& root) {
  QUARIX_LOG(platform::ASL_LEVEL_DEBUG, "Checking detection path: %s", path.c_str());
  if (!path.empty() && path.front() == '/') return exists(platform::systemPath(path));
  // With root /tmp/x, "sub/../B" becomes /tmp/x/B. The path is normalised as text, so sub need not
  // exist.
  return exists((std::filesystem::path(root) / path).lexically_normal().string());
}

}  // namespace

std::optional<std::string> detectInstalledProductFor(const std::string& product,
                                                     const platform::Dictionary& manifest) {
  const platform::Array* grades = crossGradesOf(product, manifest);
  if (!grades) return std::nullopt;
  for (const auto& entry : *grades) {
    std::string name = productNameOf(entry);
    // Without a name the receipt path would lack its product folder, and a hit would say nothing
    // about this entry.
    if (name.empty()) continue;
    std::string receipt =
        std::string(kQMEInstallerReceiptPath) + "/" + name + "/" + kQMEInstallerReceiptApplicationName;
    // The first receipt found wins, so the order of the manifest's list sets the priority.
    if (exists(platform::systemPath(receipt))) return name;
  }
  return std::nullopt;
}

std::optional<platform::Dictionary> crossGradeDictionaryFromProduct(const std::string& from, const std::string& to,
                                                                    const platform::Dictionary& manifest) {
  const platform::Array* grades = crossGradesOf(to, manifest);
  if (!grades) return std::nullopt;
  for (const auto& entry : *grades)
    if (entry.asDictionary() && productNameOf(entry) == from) return *entry.asDictionary();
  return std::nullopt;
}

std::optional<platform::Value> detectFirstProductForRemoval(const platform::Dictionary& removals,
                                                           const std::string& relativePathRoot) {
  const platform::Value* list = removals.find(kManifestIndexProductRemovals);
  if (!list || !list->asArray()) return std::nullopt;
  for (const auto& entry : *list->asArray())
    if (productIsDetectedFor(entry, relativePathRoot)) return entry;
  return std::nullopt;
}

bool productIsDetectedFor(const platform::Value& entry, const std::string& relativePathRoot) {
  const platform::Dictionary* d = entry.asDictionary();
  const platform::Value* paths = d ? d->find(kManifestIndexProductDetectionPaths) : nullptr;
  if (!paths || !paths->asArray()) return false;
  return isMatchForDetectionPaths(*paths->asArray(), relativePathRoot);
}

// The list {A, {B, C}} needs A and at least one of B and C. An empty list matches, as it has no
// element that could fail.
bool isMatchForDetectionPaths(const platform::Array& paths, const std::string& relativePathRoot) {
  for (const auto& element : paths) {
    if (const std::string* path = element.asString()) {
      if (!detectionPathExists(*path, relativePathRoot)) return false;
    } else if (const platform::Array* any = element.asArray()) {
      if (!oneOfCollectionExists(*any, relativePathRoot)) return false;
    } else {
      QUARIX_LOG(platform::ASL_LEVEL_ERR, "Expected to find NSString or NSArray instance. Found %s in detection array",
                 std::string(element.typeName()).c_str());
      return false;
    }
  }
  return true;
}

// An empty list gives false here, and an element that is not a string is passed over without a log
// entry, unlike in the outer list.
bool oneOfCollectionExists(const platform::Array& paths, const std::string& relativePathRoot) {
  for (const auto& element : paths)
    if (const std::string* path = element.asString(); path && detectionPathExists(*path, relativePathRoot))
      return true;
  return false;
}

}  // namespace QMEInstallerProductDetection

namespace QMEQuarixBootstrapProductTypeSelector {

std::string stringToLocalize(const std::string& text, int productType) {
  if (productType != kHomeProductType) return text;
  // Only a text equal to a whole table entry is replaced; a longer text that merely contains the
  // product name comes back unchanged.
  for (const auto& [cloud, home] : installer::kHomeEditionTexts)
    if (text == cloud) return std::string(home);
  return text;
}

std::string fileToOpen(const std::string& name, int productType) {
  // The suffix follows the extension: Welcome.rtf becomes Welcome.rtf_home.
  return productType == kHomeProductType ? name + "_home" : name;
}

}  // namespace QMEQuarixBootstrapProductTypeSelector
