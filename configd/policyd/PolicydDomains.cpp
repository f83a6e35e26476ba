#include "configd/policyd/PolicydDomains.h"

#include <string>

namespace configd {

const DomainEntry kPolicydDomains[9] = {
    {"QAVCommonPreferences", "com.quarix.CommonPreferences", "com.quarix.qav",
     "com.quarix.CommonPreferences.didStart"},
    {"QAVDeviceControlPreferences", "com.quarix.DeviceControl", "com.quarix.dc",
     "com.quarix.DeviceControlPreferences.didStart"},
    {"QAVAppControlPreferences", "com.quarix.AppControl", "com.quarix.ac",
     "com.quarix.AppPreferences.didStart"},
    {"QAVUpdatePreferences", "com.quarix.UpdatePreferences", "com.quarix.qau",
     "com.quarix.UpdatePreferences.didStart"},
    {"QMEHelmPreferences", "com.quarix.HelmPreferences", "com.quarix.helm",
     "com.quarix.HelmPreferences.didStart"},
    {"QMEHeartbeatPreferences", "com.quarix.HeartbeatPreferences", "com.quarix.hbt",
     "com.quarix.HeartbeatPreferences.didStart"},
    {"QAVWebControlPreferences", "com.quarix.WebControlPreferences", "com.quarix.qwc",
     "com.quarix.WebControlPreferences.didStart"},
    {"NTPPreferences", "com.quarix.NetworkThreatProtection", "com.quarix.ntp",
     "com.quarix.NetworkThreatProtection.didStart"},
    {"QMEScansPreferences", "com.quarix.ScansPreferences", "com.quarix.scans",
     "com.quarix.ScansPreferences.didStart"},
};

std::vector<std::unique_ptr<QAVGlobalSettings>> makePolicydDomains() {
  std::vector<std::unique_ptr<QAVGlobalSettings>> domains;
  for (const DomainEntry& entry : kPolicydDomains) {
    auto domain = QAVGlobalSettings::create(entry.registeredName, entry.identifier, entry.startNotification);
    // As the start-up prepares each: the update domain registers before it
    // standardizes, the web-control domain is only constructed.
    const std::string name = entry.className;
    if (name == "QAVUpdatePreferences") {
      domain->registerDefaults();
      domain->standardizePreferenceFile();
    } else if (name != "QAVWebControlPreferences") {
      domain->standardizePreferenceFile();
      domain->registerDefaults();
    }
    domains.push_back(std::move(domain));
  }
  return domains;
}

}  // namespace configd
