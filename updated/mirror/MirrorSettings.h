#pragma once

#include <chrono>
#include <string>
#include <vector>

// Install settings of the mirror and its transport, group "updated", with
// the product's values as defaults.
namespace refresh::mirror {

inline constexpr const char* kMirrorSettingsGroup = "updated";

// "CatalogueKind": the product family's GUID text opening every catalogue.
std::string catalogueKind();
// "CatalogueCheckKey": the 8-character key of catalogue and file check values.
std::string catalogueCheckKey();
// "VendorUpdateDomain" and "VendorUpdateDomain2": hosts under them are the vendor's.
std::vector<std::string> vendorUpdateDomains();
// "MountHelperSeconds": how long a mount helper may stay silent (120).
std::chrono::seconds mountHelperTimeout();
// "LinkHost" and "LinkDomain": the product's web links.
std::string linkHost();
std::string linkDomain();

}  // namespace refresh::mirror
