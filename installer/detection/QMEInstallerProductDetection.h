#pragma once

#include <optional>
#include <string>

#include "platform/value/Value.h"

// Which installed product a new one replaces, which listed product is there
// to be removed, and whether a product's detection paths are on disk; read
// from the deployer's manifest index. An absolute detection path and the
// receipts are system paths (platform::systemPath); any other detection path
// is joined to the given root folder. Every function may run on any thread.
namespace QMEInstallerProductDetection {

// The "ProductName" of the first of the product's cross-grades whose receipt exists.
std::optional<std::string> detectInstalledProductFor(const std::string& product, const platform::Dictionary& manifest);
// The first of the to-product's cross-grades naming the from-product.
std::optional<platform::Dictionary> crossGradeDictionaryFromProduct(const std::string& from, const std::string& to,
                                                                    const platform::Dictionary& manifest);
// The first of the "ProductRemovals" entries that is detected.
std::optional<platform::Value> detectFirstProductForRemoval(const platform::Dictionary& removals,
                                                           const std::string& relativePathRoot);
bool productIsDetectedFor(const platform::Value& entry, const std::string& relativePathRoot);
// YES when every element matches, in order: a path that exists, or a list
// of which one path exists. Anything else is an error and NO.
bool isMatchForDetectionPaths(const platform::Array& paths, const std::string& relativePathRoot);
bool oneOfCollectionExists(const platform::Array& paths, const std::string& relativePathRoot);

}  // namespace QMEInstallerProductDetection

// Display texts and file names of a bootstrap installer for the home edition
// (product type 1); every other type gets them unchanged.
namespace QMEQuarixBootstrapProductTypeSelector {

inline constexpr int kHomeProductType = 1;

std::string stringToLocalize(const std::string& text, int productType);
std::string fileToOpen(const std::string& name, int productType);

}  // namespace QMEQuarixBootstrapProductTypeSelector
