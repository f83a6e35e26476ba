#pragma once

#include <string>
#include <string_view>

namespace platform {

// The maker's live-lookup domain (a host-name suffix), which both the
// configuration daemon's lookup file and the scan engine's defaults carry:
// install setting "qxl"/"QXLTopLevelDomain", readable by all.
inline constexpr std::string_view kLiveLookupSettingsGroup = "qxl";
inline constexpr std::string_view kLiveLookupDomainSetting = "QXLTopLevelDomain";
inline constexpr std::string_view kDefaultLiveLookupDomain = "qxl.quarix.com";

std::string liveLookupDomain();

}  // namespace platform
