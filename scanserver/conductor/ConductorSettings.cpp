/*
 * Turns raw settings values into the threat actions, move folder and cache mask that the conductor
 * uses. The overloads taking settings read two keys and pass them to the plain overloads, which
 * hold the decisions and can be called without a settings client.
 */
#include "scanserver/conductor/ConductorSettings.h"

#include "foundation/extensions/StringExtensions.h"
#include "foundation/scandefinition/ScanOptions.h"

namespace conductor {

namespace {

constexpr const char* kDefaultMoveFolder = "/Users/Shared/Infected";

std::string moveOrDelete(const std::string& nonDisinfectAction) {
  if (nonDisinfectAction == "M") return std::string(foundation::scanThreatActionMove);
  if (nonDisinfectAction == "D") return std::string(foundation::scanThreatActionDelete);
  return std::string(foundation::scanThreatActionLog);
}

std::string nonDisinfectAction(QAVGlobalSettingsProtocol& settings) {
  return settings.stringForKey("NonDisinfectAction").stringValue();
}

}  // namespace

std::string getMitigationAction(bool enableDisinfect, const std::string& nonDisinfectAction) {
  if (enableDisinfect) return std::string(foundation::scanThreatActionCleanup);
  return moveOrDelete(nonDisinfectAction);
}

// With "M" and disinfection on, the primary action is clean-up and this one is move; with it off,
// the primary is move and this one is log.
std::string getMitigationSecondary(bool enableDisinfect, const std::string& nonDisinfectAction) {
  if (!enableDisinfect) return std::string(foundation::scanThreatActionLog);
  return moveOrDelete(nonDisinfectAction);
}

std::string getMitigationAction(QAVGlobalSettingsProtocol& settings) {
  return getMitigationAction(settings.boolForKey("EnableDisinfect"), nonDisinfectAction(settings));
}

std::string getMitigationSecondary(QAVGlobalSettingsProtocol& settings) {
  return getMitigationSecondary(settings.boolForKey("EnableDisinfect"), nonDisinfectAction(settings));
}

std::string moveFolder(const platform::Value& setting) {
  const std::string folder = setting.isString() ? *setting.asString() : std::string();
  return foundation::NSStringExtensions::isNilOrWhiteSpace(folder) ? kDefaultMoveFolder : folder;
}

// Live lookups have one bit for on and another for off, so a switch either way adds a bit.
// Archives with lookups on give 1 + 8 = 9; turning lookups off gives 1 + 16 = 17, which
// configurationWidened reports as wider.
std::uint32_t configBitmask(bool archive, bool pua, bool network, bool liveprotection) {
  return (archive ? 1u : 0u) | (pua ? 2u : 0u) | (network ? 4u : 0u) | (liveprotection ? 8u : 16u);
}

}  // namespace conductor
