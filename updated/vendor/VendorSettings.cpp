/*
 * Looks up the vendor's update URL and the default product identifier in the install settings,
 * each with a built-in value to fall back on.
 */
#include "updated/vendor/VendorSettings.h"

#include "platform/settings/InstallSettings.h"
#include "platform/settings/ProductEdition.h"

namespace refresh::vendor {

std::string vendorUpdateURL() { return platform::installSetting("updated", "VendorUpdateURL", "http://update.quarix.com/"); }

std::string defaultProductIdentifier() {
  return platform::installSetting(platform::kProductSettingsGroup, "VendorUpdateProductID",
                                  "5B7E3C2A-9D41-4F6B-8A0E-2C7D9F13B6E4");
}

}  // namespace refresh::vendor
