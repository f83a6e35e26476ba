#pragma once

// What the on-access conductor makes of the common settings: the threat
// actions of its clean configuration, the move folder, and the configuration
// bitmask stored with the clean cache.

#include <cstdint>
#include <string>

#include "foundation/settingsclient/QAVGlobalSettingsProtocol.h"
#include "platform/value/Value.h"

namespace conductor {

// "EnableDisinfect" YES cleans; otherwise "NonDisinfectAction" "M" moves, "D"
// deletes, anything else (absent included) only reports.
std::string getMitigationAction(bool enableDisinfect, const std::string& nonDisinfectAction);
// Without "EnableDisinfect" only reporting is left; with it, "M" moves, "D"
// deletes and anything else reports when cleaning fails.
std::string getMitigationSecondary(bool enableDisinfect, const std::string& nonDisinfectAction);
// The same, read from the settings.
std::string getMitigationAction(QAVGlobalSettingsProtocol& settings);
std::string getMitigationSecondary(QAVGlobalSettingsProtocol& settings);

// "NonDisinfectFolder", or "/Users/Shared/Infected" when it is absent, empty
// or only white space.
std::string moveFolder(const platform::Value& setting);

// Bit 0 archives, bit 1 potentially unwanted applications, bit 2 network
// volumes, bit 3 live lookups on, bit 4 live lookups off: never 0.
std::uint32_t configBitmask(bool archive, bool pua, bool network, bool liveprotection);
// Whether the clean cache must be purged: the new mask has a bit the old lacks.
inline bool configurationWidened(std::uint32_t newMask, std::uint32_t oldMask) {
  return (newMask | oldMask) != oldMask;
}

}  // namespace conductor
