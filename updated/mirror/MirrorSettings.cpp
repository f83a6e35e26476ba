/*
 * Reads each value from the install settings with a built-in default, and checks the two kinds
 * that need more than a lookup, the domain list and the timeout.
 */
#include "updated/mirror/MirrorSettings.h"

#include <cstdlib>

#include "platform/settings/InstallSettings.h"

namespace refresh::mirror {
namespace {

std::string setting(const char* key, const char* builtIn) {
  return platform::installSetting(kMirrorSettingsGroup, key, builtIn);
}

}  // namespace

std::string catalogueKind() { return setting("CatalogueKind", "{6B1F0C52-93E4-4D7A-A0C8-2E5F71B9D346}"); }

std::string catalogueCheckKey() { return setting("CatalogueCheckKey", "Rk4Vq9Hw"); }

std::vector<std::string> vendorUpdateDomains() {
  std::vector<std::string> domains;
  for (const auto& [key, builtIn] : {std::pair{"VendorUpdateDomain", "update.quarix.com"},
                                     std::pair{"VendorUpdateDomain2", "download.quarix.com"}}) {
    std::string domain = setting(key, builtIn);
    // An empty domain is left out, so the list holds between zero and two entries.
    if (!domain.empty()) domains.push_back(domain);
  }
  return domains;
}

std::chrono::seconds mountHelperTimeout() {
  const std::string text = setting("MountHelperSeconds", "120");
  char* end = nullptr;
  const long seconds = std::strtol(text.c_str(), &end, 10);
  // Only a whole positive number counts: "90" gives 90 seconds, while "", "90s", "0" and "-5" all
  // give 120.
  if (end == text.c_str() || *end != '\0' || seconds <= 0) return std::chrono::seconds(120);
  return std::chrono::seconds(seconds);
}

std::string linkHost() { return setting("LinkHost", "www.quarix.com"); }

std::string linkDomain() { return setting("LinkDomain", "help.quarix.com"); }

}  // namespace refresh::mirror
