#pragma once

#include <string>
#include <string_view>

namespace platform {

// The home edition's product identifier: install setting
// "product"/"HomeEditionProductID" (the one the configuration daemon reads),
// listed braced among the product description's "GUIDs".
inline constexpr std::string_view kProductSettingsGroup = "product";
inline constexpr std::string_view kHomeEditionProductSetting = "HomeEditionProductID";
inline constexpr std::string_view kDefaultHomeEditionProduct = "348D689A-8CDD-456C-8BCA-A217723A8535";
inline constexpr std::string_view kProductDescriptionPath = "/Library/Quarix Anti-Virus/qau.plist";

// "{<home edition's product identifier>}".
std::string homeEditionProductGuid();

// Whether the product description lists the home edition's product, braced,
// among its "GUIDs".
bool isHomeEdition();

}  // namespace platform
