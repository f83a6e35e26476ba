#include "configd/policyd/PolicydDomains.h"

#include <string>

#include "configd/common/QAVCommonPreferences.h"
#include "configd/heartbeat/QMEHeartbeatPreferences.h"
#include "configd/settings/ProductIdentifiers.h"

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

namespace {

bool isOnPremiseEdition(const std::string& productIdentifier) {
  const auto edition = editionOfProduct(productIdentifier);
  return edition == Edition::OnPremiseStandalone || edition == Edition::OnPremiseManaged;
}

}  // namespace

std::vector<std::unique_ptr<QAVGlobalSettings>> makePolicydDomains(
    std::shared_ptr<platform::NetworkState> network) {
  std::vector<std::unique_ptr<QAVGlobalSettings>> domains;
  QAVCommonPreferences* common = nullptr;
  for (const DomainEntry& entry : kPolicydDomains) {
    const std::string name = entry.className;
    if (name == "QAVCommonPreferences") {
      auto domain = QAVGlobalSettings::create<QAVCommonPreferences>(entry.registeredName, entry.identifier,
                                                                    entry.startNotification, network);
      domain->standardizePreferenceFile();
      domain->registerDefaults();
      domain->startMonitoringForNetworkConnections();
      common = domain.get();
      domains.push_back(std::move(domain));
      continue;
    }
    std::unique_ptr<QAVGlobalSettings> domain =
        name == "QMEHeartbeatPreferences"
            ? QAVGlobalSettings::create<QMEHeartbeatPreferences>(entry.registeredName, entry.identifier,
                                                                 entry.startNotification)
            : QAVGlobalSettings::create(entry.registeredName, entry.identifier, entry.startNotification);
    // As the start-up prepares each: the update domain registers before it
    // standardizes, the web-control domain is only constructed.
    if (name == "QAVUpdatePreferences") {
      domain->registerDefaults();
      domain->standardizePreferenceFile();
      // The on-premise editions take over what administrators left.
      const platform::Value product = common ? common->versionDictionary() : platform::Value();
      const platform::Value* identifier = product.find("Product");
      if (common && identifier && isOnPremiseEdition(identifier->stringValue())) common->preConfiguration();
    } else if (name != "QAVWebControlPreferences") {
      domain->standardizePreferenceFile();
      domain->registerDefaults();
    }
    domains.push_back(std::move(domain));
  }
  return domains;
}

}  // namespace configd
