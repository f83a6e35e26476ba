/*
 * Assembles the device-control defaults from three groups, scanning, messaging and devices, each
 * of which can also be had alone from its static function.
 */
#include "configd/smalldomains/QAVDeviceControlPreferences.h"

using platform::Dictionary;
using platform::Value;

Dictionary QAVDeviceControlPreferences::defaults() {
  Dictionary all = defaultScanningPreferences();
  // The groups have no key in common, so the order of the merges does not affect the result.
  all.merge(defaultMessagingPreferences());
  all.merge(defaultDevicesPreferences());
  return all;
}

Dictionary QAVDeviceControlPreferences::defaultScanningPreferences() {
  return {{"ScanningEnabled", Value(false)},
          {"ScanningAlertOnly", Value(false)},
          {"SECScanningEnabled", Value(false)}};
}

Dictionary QAVDeviceControlPreferences::defaultMessagingPreferences() {
  return {{"MessagingSNMPEnabled", Value(false)},
          {"MessagingSMTPEnabled", Value(false)},
          {"MessagingSMTPEmailSet", Value(platform::Array{})},
          {"MessagingDesktopEnabled", Value(false)},
          {"MessagingDesktopMessage", Value("")}};
}

Dictionary QAVDeviceControlPreferences::defaultDevicesPreferences() {
  Dictionary devices;
  for (const char* device :
       {"DevicesRemovableStorage", "DevicesFloppyDrive", "DevicesOpticalDrive", "DevicesEncryptedStorage",
        "DevicesModem", "DevicesWireless", "DevicesBluetooth", "DevicesInfrared", "DevicesMTP"}) {
    // The right is nested under the device's key: reading "DevicesModem" gives {"accessType": 1},
    // not the bare number.
    devices.set(device, Value(Dictionary{{"accessType", Value(1)}}));
  }
  return devices;
}
