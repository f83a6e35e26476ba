/*
 * Looks up the live-lookup domain in the install settings, with the built-in domain as default.
 */
#include "platform/settings/LiveLookupSettings.h"

#include "platform/settings/InstallSettings.h"

namespace platform {

std::string liveLookupDomain() {
  return installSetting(kLiveLookupSettingsGroup, kLiveLookupDomainSetting, kDefaultLiveLookupDomain);
}

}  // namespace platform
