#pragma once

#include "configd/settings/QAVGlobalSettings.h"

// The device-control domain: scanning, messaging and one access right per
// kind of device, read by the device-control daemon and the user-interface
// server's device alerts.
class QAVDeviceControlPreferences : public QAVGlobalSettings {
 public:
  using QAVGlobalSettings::QAVGlobalSettings;
  platform::Dictionary defaults() override;

  static platform::Dictionary defaultScanningPreferences();
  static platform::Dictionary defaultMessagingPreferences();
  // Each device entry is {"accessType": 1}.
  static platform::Dictionary defaultDevicesPreferences();
};
