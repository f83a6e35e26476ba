#include "configd/policyd/PolicydDomains.h"

#include <string>

#include "configd/common/QAVCommonPreferences.h"
#include "configd/heartbeat/QMEHeartbeatPreferences.h"
#include "configd/keychain/QAVKeychainItem.h"
#include "configd/settings/ProductIdentifiers.h"
#include "configd/update/QAVUpdatePreferences.h"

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

// The keychains before the update domain exists: the secure one made from
// the standard one, recreated when it no longer opens (true then), and both
// kept out of the search lists.
bool keepKeychainsInOrder() {
  QAVUpdatePreferences::migrateToSecureKeychain();
  const bool reset = QAVUpdatePreferences::resetSecureKeychain();
  for (const char* keychain : {kQAVQuarixKeychainPath, kQAVQuarixSecureKeychainPath}) {
    QAVUpdatePreferences::removeKeychain(keychain, platform::KeychainPreferenceDomain::Common);
    QAVUpdatePreferences::removeKeychain(keychain, platform::KeychainPreferenceDomain::System);
  }
  return reset;
}

// The update domain as the start-up prepares it: defaults registered before
// the file is standardized, then on the on-premise editions the update
// pre-configuration and the common one, and the keychain callback.
std::unique_ptr<QAVUpdatePreferences> makeUpdateDomain(const DomainEntry& entry,
                                                       QAVCommonPreferences* common) {
  auto update = QAVGlobalSettings::create<QAVUpdatePreferences>(entry.registeredName, entry.identifier,
                                                                entry.startNotification);
  update->registerDefaults();
  update->standardizePreferenceFile();
  const platform::Value product = common ? common->versionDictionary() : platform::Value();
  const platform::Value* identifier = product.find("Product");
  if (common && identifier && isOnPremiseEdition(identifier->stringValue())) {
    update->preConfiguration();
    common->preConfiguration();
  }
  QAVUpdatePreferences::registerKeychainCallback();
  return update;
}

void restoreAllDefaults(QAVGlobalSettings& domain) {
  platform::Array keys;
  for (const auto& [key, value] : domain.defaults()) keys.emplace_back(key);
  domain.restoreDefaultsForKeys(platform::Value(std::move(keys)), platform::Value());
}

}  // namespace

std::vector<std::unique_ptr<QAVGlobalSettings>> makePolicydDomains(
    std::shared_ptr<platform::NetworkState> network) {
  std::vector<std::unique_ptr<QAVGlobalSettings>> domains;
  QAVCommonPreferences* common = nullptr;
  bool secureKeychainReset = false;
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
    if (name == "QAVUpdatePreferences") {
      secureKeychainReset = keepKeychainsInOrder();
      domains.push_back(makeUpdateDomain(entry, common));
      continue;
    }
    std::unique_ptr<QAVGlobalSettings> domain =
        name == "QMEHeartbeatPreferences"
            ? QAVGlobalSettings::create<QMEHeartbeatPreferences>(entry.registeredName, entry.identifier,
                                                                 entry.startNotification)
            : QAVGlobalSettings::create(entry.registeredName, entry.identifier, entry.startNotification);
    // As the start-up prepares each: the web-control domain is only constructed.
    if (name != "QAVWebControlPreferences") {
      domain->standardizePreferenceFile();
      domain->registerDefaults();
    }
    // After the secure keychain was recreated the heartbeat starts again from its defaults.
    if (name == "QMEHeartbeatPreferences" && secureKeychainReset) restoreAllDefaults(*domain);
    domains.push_back(std::move(domain));
  }
  return domains;
}

}  // namespace configd
