/*
 * Builds the daemon's preference domains in the order the start-up needs and hands them back in
 * the order of a fixed table. The table ties a class name to the name, identifier and start
 * notification its object is created with; a private collection finds the row by class name,
 * creates the domain and keeps it at the same index. The keychain steps run between the common
 * domain, which receives the serial number's digest, and the update domain. Their result is held
 * until the heartbeat domain exists, since that one may have to go back to its defaults.
 */
#include "configd/policyd/PolicydDomains.h"

#include <iterator>
#include <stdexcept>
#include <string>

#include "configd/common/QAVCommonPreferences.h"
#include "configd/heartbeat/QMEHeartbeatPreferences.h"
#include "configd/keychain/QAVKeychainItem.h"
#include "configd/policyd/EndpointSerialNumber.h"
#include "configd/scans/QMEScansPreferences.h"
#include "configd/settings/ProductIdentifiers.h"
#include "configd/smalldomains/NTPPreferences.h"
#include "configd/smalldomains/QAVAppControlPreferences.h"
#include "configd/smalldomains/QAVDeviceControlPreferences.h"
#include "configd/smalldomains/QAVWebControlPreferences.h"
#include "configd/smalldomains/QMEHelmPreferences.h"
#include "configd/update/QAVUpdatePreferences.h"

namespace configd {

// The row's index is also the index in the vector makePolicydDomains returns, so moving a row
// moves the domain there too. The class name must match the text passed to make, or the start-up
// ends with an exception.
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
// the standard one, recreated when it no longer opens (true then), the serial
// number's digest stored in `common`, and both keychains kept out of the
// search lists.
bool keepKeychainsInOrder(QAVGlobalSettings& common) {
  QAVUpdatePreferences::migrateToSecureKeychain();
  // Held in a variable because the steps below must run whether or not the keychain was recreated.
  const bool reset = QAVUpdatePreferences::resetSecureKeychain();
  storeEndpointSerialNumber(common);
  for (const char* keychain : {kQAVQuarixKeychainPath, kQAVQuarixSecureKeychainPath}) {
    QAVUpdatePreferences::removeKeychain(keychain, platform::KeychainPreferenceDomain::Common);
    QAVUpdatePreferences::removeKeychain(keychain, platform::KeychainPreferenceDomain::System);
  }
  return reset;
}

// Works on the keys of the registered defaults, so these must be registered first; without them
// the key list is empty. The null sender is passed on to the restore.
void restoreAllDefaults(QAVGlobalSettings& domain) {
  platform::Array keys;
  for (const auto& [key, value] : domain.defaults()) keys.emplace_back(key);
  domain.restoreDefaultsForKeys(platform::Value(std::move(keys)), platform::Value());
}

// Compares the text, not the pointers: "QMEHelmPreferences" gives 4. An unknown name throws
// instead of returning an index, so a misspelt class name can't reach another domain's slot.
std::size_t positionOf(std::string_view className) {
  for (std::size_t i = 0; i < std::size(kPolicydDomains); ++i) {
    if (className == kPolicydDomains[i].className) return i;
  }
  throw std::logic_error("no preference domain of the class " + std::string(className));
}

// Domains by their position in the table, filled in the start-up's order.
class Domains {
 public:
  // The slots exist from the start and hold null, because make fills them by index and not in
  // rising order: NTPPreferences goes to slot 7 before QAVWebControlPreferences fills slot 6.
  Domains() : domains_(std::size(kPolicydDomains)) {}

  // Extra arguments follow the three texts of the table row: the network state for the common
  // domain, the run loop for the scans domain.
  template <class Domain, class... Extra>
  Domain& make(const char* className, Extra&... extra) {
    const DomainEntry& entry = kPolicydDomains[positionOf(className)];
    auto domain = QAVGlobalSettings::create<Domain>(entry.registeredName, entry.identifier,
                                                    entry.startNotification, extra...);
    // Taken before the pointer moves into the vector, which keeps only the base type. The object
    // itself stays where it is, so the reference remains good as long as the domain is owned.
    Domain& made = *domain;
    domains_[positionOf(className)] = std::move(domain);
    return made;
  }
  // Constructs, standardizes and registers the defaults again.
  template <class Domain, class... Extra>
  Domain& prepare(const char* className, Extra&... extra) {
    Domain& domain = make<Domain>(className, extra...);
    domain.standardizePreferenceFile();
    domain.registerDefaults();
    return domain;
  }
  // Leaves the collection empty, so it has to be the last call. References from make and prepare
  // stay valid, since only the pointers move.
  std::vector<std::unique_ptr<QAVGlobalSettings>> take() { return std::move(domains_); }

 private:
  std::vector<std::unique_ptr<QAVGlobalSettings>> domains_;
};

}  // namespace

std::vector<std::unique_ptr<QAVGlobalSettings>> makePolicydDomains(
    std::shared_ptr<platform::NetworkState> network, platform::RunLoop& loop) {
  Domains domains;
  QAVCommonPreferences& common = domains.prepare<QAVCommonPreferences>("QAVCommonPreferences", network);
  common.startMonitoringForNetworkConnections();
  domains.prepare<QAVDeviceControlPreferences>("QAVDeviceControlPreferences");
  domains.prepare<QAVAppControlPreferences>("QAVAppControlPreferences");
  const bool secureKeychainReset = keepKeychainsInOrder(common);
  // The update domain registers its defaults before it standardizes.
  QAVUpdatePreferences& update = domains.make<QAVUpdatePreferences>("QAVUpdatePreferences");
  update.registerDefaults();
  update.standardizePreferenceFile();
  // The on-premise editions take over what administrators left.
  const platform::Value product = common.versionDictionary();
  // Points into `product`, which therefore has to stay a named variable. Without a "Product" entry
  // it is null and the pre-configuration is skipped.
  const platform::Value* identifier = product.find("Product");
  if (identifier && isOnPremiseEdition(identifier->stringValue())) {
    update.preConfiguration();
    common.preConfiguration();
  }
  QAVUpdatePreferences::registerKeychainCallback();
  domains.prepare<QMEHelmPreferences>("QMEHelmPreferences");
  QMEHeartbeatPreferences& heartbeat = domains.prepare<QMEHeartbeatPreferences>("QMEHeartbeatPreferences");
  // After the secure keychain was recreated the heartbeat starts again from its defaults.
  if (secureKeychainReset) restoreAllDefaults(heartbeat);
  domains.prepare<NTPPreferences>("NTPPreferences");
  // The migration is called on what prepare returns, so the domain's file is standardized and its
  // defaults are registered by then.
  domains.prepare<QMEScansPreferences>("QMEScansPreferences", loop).migrateScans();
  QMEHelmPreferences::registerKeychainCallback();
  // Only constructed: missing keys are filled in as they are read.
  domains.make<QAVWebControlPreferences>("QAVWebControlPreferences");
  return domains.take();
}

// The index comes from the table, so the vector must be one that makePolicydDomains returned; a
// shorter one makes at() throw, an unknown class makes positionOf throw. The reference lives only
// as long as the vector's element.
QAVGlobalSettings& policydDomain(const std::vector<std::unique_ptr<QAVGlobalSettings>>& domains,
                                 std::string_view className) {
  return *domains.at(positionOf(className));
}

}  // namespace configd
