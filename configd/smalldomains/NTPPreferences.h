/*
 * Supplies the starting values of a domain whose storage and serving come from the base class:
 * protection enabled, with no files excluded.
 */
#pragma once

#include "configd/settings/QAVGlobalSettings.h"

// The network-threat-protection domain.
class NTPPreferences : public QAVGlobalSettings {
 public:
  using QAVGlobalSettings::QAVGlobalSettings;
  platform::Dictionary defaults() override { return defaultNetworkThreatProtectionPreferences(); }
  static platform::Dictionary defaultNetworkThreatProtectionPreferences() {
    return {{"NTPEnabled", platform::Value(true)}, {"NTPFileExclusions", platform::Value(platform::Array{})}};
  }
};
