#pragma once

#include <string>

// Install settings of the vendor road, with the product's values as defaults.
namespace refresh::vendor {

// "updated"/"VendorUpdateURL": the vendor's update host, the URL a system
// proxy is looked up for.
std::string vendorUpdateURL();

// "product"/"VendorUpdateProductID": the product line vendor updates keep
// when the product description names none (beside the editions'
// identifiers of the same group).
std::string defaultProductIdentifier();

// The system's proxy settings: install settings of the group "proxy" (never
// the environment, as the read streams): "HTTPProxy" and "HTTPPort" for http
// URLs, "HTTPSProxy" and "HTTPSPort" for https URLs, and
// "ProxyAutoConfigURLString", an auto-configuration script's URL.
inline constexpr const char* kSystemProxySettingsGroup = "proxy";
inline constexpr const char* kSystemProxyAutoConfigURL = "ProxyAutoConfigURLString";

}  // namespace refresh::vendor
