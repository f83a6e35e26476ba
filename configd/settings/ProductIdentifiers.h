#pragma once

#include <optional>
#include <string>

// The editions and the product identifiers that mark them: installation
// settings of the group "product" (readable by every program), with our GUID
// texts as defaults. The installed product names its identifier under
// "Product" in the product information file.
namespace configd {

enum class Edition { Home, CloudHome, CloudManaged, OnPremiseStandalone, OnPremiseManaged };

inline constexpr const char* kProductSettingsGroup = "product";
inline constexpr const char* kProductInfoPath = "/Library/Quarix Anti-Virus/product-info.plist";

// The setting's key for an edition ("HomeEditionProductID", ...).
const char* productIdentifierSetting(Edition edition);
std::string productIdentifier(Edition edition);
// The edition a product identifier marks, nothing for any other.
std::optional<Edition> editionOfProduct(const std::string& productIdentifier);
// "Product" of the product information file; "" when there is none.
std::string installedProductIdentifier();
// The two editions whose settings a management console keeps.
bool isManagedEdition(const std::string& productIdentifier);

}  // namespace configd
