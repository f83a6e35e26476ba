/*
 * Supplies the defaults of the product's shared settings and keeps three kinds of them current:
 * the customer identifier, values handed over in pre-configuration files, and the active network
 * connections. All three reach the store through the base's setObject, each with a sender of its
 * own, so listeners can tell where a change came from. The customer identifier is derived again on
 * each read by stringForKey, the files are taken in when preConfiguration is called, and the
 * network values arrive from a monitor whose handler points back at this object. That monitor must
 * therefore not outlive the domain.
 */
#include "configd/common/QAVCommonPreferences.h"

#include <algorithm>
#include <cctype>

#include "configd/settings/PreConfigurationFile.h"
#include "configd/settings/ProductIdentifiers.h"
#include "foundation/extensions/ProcessInfoExtensions.h"
#include "platform/codec/Utf8.h"
#include "platform/core/SystemPath.h"
#include "platform/plist/AtomicFile.h"
#include "platform/system/Uuid.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

// These paths are passed through systemPath before use, which lets the tests place them under a
// sandbox root.
const char* const kQAVOnAccessPreConfigPath = "/Library/Application Support/Quarix/onaccessconfig.plist";
const char* const kQAVWebProtectionPreConfigPath =
    "/Library/Application Support/Quarix/webprotectionconfig.plist";
const char* const kCustomerIDPath = "/Library/Caches/com.quarix.qau/CID/customer_ID.txt";

namespace {

// Written with dashes and in upper case. customerID removes the dashes and still applies
// isCustomerID, so a constant without exactly 32 hexadecimal digits would come out as an empty
// identifier.
constexpr const char* kQXLHomeEditionCustomerID = "7F3C2B1E-D4A0-4C6F-8E2B-5A9D0F1C7E64";
constexpr const char* kQXLCloudHomeEditionCustomerID = "E9B7D5C3-A1F2-4D6B-8F0E-2C4A6E8B0D35";
constexpr const char* kQXLSaaSEditionCustomerID = "5C8E1A3F-7B9D-4E2C-A6F0-3D5B7C9E1F24";
constexpr const char* kQXLEnterpriseEditionCustomerID = "A2E4C6F8-1B3D-4F5A-9C7E-0D2B4F6A8C1E";

constexpr const char* kCustomerIDKey = "LiveProtectionCustomerID";
constexpr const char* kCustomerIDSender = "com.quarix.customerid";
constexpr const char* kPreConfigSender = "com.quarix.preconfig";
constexpr const char* kNetworkSender = "com.quarix.qav";

// The file's text in the encodings the platform recognises without being
// told: UTF-8 (with or without its byte-order mark) and UTF-16 with a
// byte-order mark. Nothing for anything else.
std::optional<std::string> recognisedText(const platform::Data& bytes) {
  const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  if (raw.size() >= 2 && (raw.substr(0, 2) == "\xFF\xFE" || raw.substr(0, 2) == "\xFE\xFF")) {
    // Units are read two bytes at a time, so an odd length would take the last second byte from
    // beyond the end. A file holding just the mark passes and yields empty text.
    if (raw.size() % 2 != 0) return std::nullopt;
    const bool little = raw[0] == '\xFF';
    std::u16string units;
    for (std::size_t i = 2; i < raw.size(); i += 2) {
      const auto first = static_cast<uint8_t>(raw[i]), second = static_cast<uint8_t>(raw[i + 1]);
      // The character "7" is the unit 0x0037: bytes 37 00 in little-endian order, 00 37 in
      // big-endian. The shift binds tighter than the bitwise or.
      units.push_back(static_cast<char16_t>(little ? (first | second << 8) : (first << 8 | second)));
    }
    return platform::utf16ToUtf8(units);
  }
  std::string_view text = raw;
  // The mark is not white space, so trimmed would keep it and a sound identifier would measure 35
  // bytes instead of 32.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  // UTF-16 digits without a mark pass this test, since a zero byte is valid UTF-8. They count as
  // text and are turned down later by isCustomerID, giving an empty identifier and not the
  // edition's.
  if (!platform::isWellFormedUtf8(text)) return std::nullopt;
  return std::string(text);
}

// Works on the ends alone; a blank inside an identifier stays and makes it invalid. The cast is
// needed because isspace is undefined for negative char values.
std::string trimmed(std::string_view text) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Applied to the built-in identifiers and to new UUIDs, not to the customer file's text, so a
// dashed GUID in that file is not accepted.
std::string withoutDashes(std::string text) {
  std::erase(text, '-');
  return text;
}

// An unknown or missing product counts as on-premise managed here. The default label serves that
// edition and the standalone one alike.
std::string editionCustomerID() {
  switch (configd::editionOfProduct(configd::installedProductIdentifier())
              .value_or(configd::Edition::OnPremiseManaged)) {
    case configd::Edition::Home:
      return kQXLHomeEditionCustomerID;
    case configd::Edition::CloudHome:
      return kQXLCloudHomeEditionCustomerID;
    case configd::Edition::CloudManaged:
      return kQXLSaaSEditionCustomerID;
    default:
      return kQXLEnterpriseEditionCustomerID;
  }
}

// Accepts upper-case digits only, so the candidate must have been raised to upper case before.
bool isCustomerID(const std::string& candidate) {
  return candidate.size() == 32 && candidate.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

}  // namespace

// This list decides what a file may set: validatePreConfig looks up these names and ignores
// others, such as FullScan. Its order is also the order in which the values are stored and
// announced.
const std::vector<std::string>& onAccessPreConfigKeys() {
  static const std::vector<std::string> keys = {"AutoLaunch",        "InArchives",      "NetworkVolumes",
                                                "ExcludedItem",      "EnableDisinfect", "NonDisinfectAction",
                                                "NonDisinfectFolder"};
  return keys;
}

const std::vector<std::string>& webProtectionPreConfigKeys() {
  static const std::vector<std::string> keys = {"WebProtectionFilteringEnabled",
                                                "WebProtectionScanningEnabled", "WebProtectionApprovedSites"};
  return keys;
}

QAVCommonPreferences::QAVCommonPreferences(std::string serviceName, std::string identifier,
                                           std::string startNotification,
                                           std::shared_ptr<platform::NetworkState> networkState,
                                           platform::RunLoop& loop)
    : QAVGlobalSettings(std::move(serviceName), std::move(identifier), std::move(startNotification)),
      networkState_(std::move(networkState)),
      loop_(loop) {}

QAVCommonPreferences::~QAVCommonPreferences() {
  // Stopped before the domain it stores into goes.
  setNetworkMonitor(nullptr);
}

// Computed anew on each call, so edition, version and customer identifier are those of the moment,
// and the machine identifier differs from call to call.
Dictionary QAVCommonPreferences::defaults() {
  Dictionary defaults;
  defaults.set("SystemVersion", Value(foundation::NSProcessInfoExtensions::osVersionString()));
  const Value version = versionDictionary();
  // Without product information there is no version, and the entry is left out instead of being
  // stored empty.
  if (const Value* productVersion = version.find("ProductVersion"))
    defaults.set("ProductVersion", *productVersion);
  defaults.set("ProductVariant", Value(productVariant()));

  const Dictionary groups{
      // On-access scanning.
      {"AutoLaunch", Value(true)},
      {"FullScan", Value(false)},
      {"ScanForPUA", Value(true)},
      {"AuthorizedPUAList", Value(Array())},
      {"InArchives", Value(false)},
      {"NetworkVolumes", Value(false)},
      {"EnableDisinfect", Value(false)},
      {"NonDisinfectAction", Value("N")},
      {"NonDisinfectFolder", Value("/Users/Shared/Infected")},
      {"ExcludedItem", Value(Array())},
      // Logging.
      {"LogIntoSyslog", Value(false)},
      {"LogFilePath", Value("/Library/Logs/Quarix Anti-Virus.log")},
      {"LogFileLimit", Value(std::int64_t{0})},
      // Messaging and alerts.
      {"EmailForIC", Value(false)},
      {"EmailForGUI", Value(false)},
      {"EmailNotifType", Value("V")},
      {"SMTPServerAddr", Value("")},
      {"SMTPServerPort", Value(std::int64_t{25})},
      {"EmailRecipient", Value("")},
      {"EmailRecipientList", Value(Array())},
      {"EmailSender", Value("")},
      {"AlertEnabled", Value(true)},
      {"AlertType", Value("V")},
      {"AlertMessage", Value("")},
      // Live protection.
      {"LiveProtectionEnabled", Value(true)},
      {kCustomerIDKey, Value(customerID())},
      {"LiveProtectionMachineID", Value(machineID())},
      // Web and tamper protection.
      {"WebProtectionFilteringEnabled", Value(true)},
      {"WebProtectionScanningEnabled", Value(true)},
      {"WebProtectionApprovedSites", Value(Array())},
      {"TamperProtectionEnabled", Value(false)},
      // Feature-usage counters.
      {"BadIPEventCounter", Value(std::int64_t{0})},
      {"BadIPEventNotSentCounter", Value(std::int64_t{0})},
      {"BadURLEventCounter", Value(std::int64_t{0})},
      {"BadURLEventNotSentCounter", Value(std::int64_t{0})},
  };
  defaults.merge(groups);
  return defaults;
}

// A file that can be read as text settles the answer even when its content is wrong: 31 digits
// give "", not the edition's identifier. The edition's is used when the file is missing,
// unreadable or not recognisable text.
std::string QAVCommonPreferences::customerID() {
  std::string candidate;
  const auto bytes = platform::plist::readWholeFile(platform::systemPath(kCustomerIDPath));
  if (const auto text = bytes ? recognisedText(*bytes) : std::nullopt) {
    candidate = upper(trimmed(*text));
  } else {
    candidate = withoutDashes(editionCustomerID());
  }
  // The check knows upper case alone, while the identifier is handed out in lower case; hence the
  // conversion on the way in and again on the way out.
  return isCustomerID(candidate) ? lower(candidate) : std::string();
}

std::string QAVCommonPreferences::machineID() { return lower(withoutDashes(platform::makeUuidString())); }

// An unknown product gives "" here, although editionCustomerID treats the same product as
// on-premise managed.
std::string QAVCommonPreferences::productVariant() {
  const auto edition = configd::editionOfProduct(configd::installedProductIdentifier());
  if (!edition) return "";
  // There is no default label, so a compiler that checks enum switches can point out an edition
  // added without a code. The return after the switch covers a value outside the enumeration.
  switch (*edition) {
    case configd::Edition::Home:
      return "he";
    case configd::Edition::CloudHome:
      return "che";
    case configd::Edition::CloudManaged:
      return "saas";
    case configd::Edition::OnPremiseStandalone:
      return "opm-sa";
    case configd::Edition::OnPremiseManaged:
      return "opm";
  }
  return "";
}

// Asking for the customer identifier can write: when the derived value differs from the stored one
// it is stored and announced before the answer. Other keys go straight to the base.
Value QAVCommonPreferences::stringForKey(const std::string& key) {
  if (key == kCustomerIDKey) {
    const Value current(customerID());
    // The base's writing path compares again under the settings lock, so two
    // threads asking at once announce a new identifier once.
    if (!(QAVGlobalSettings::stringForKey(key) == current)) setObject(current, key, Value(kCustomerIDSender));
  }
  // Read back from the base, so the caller gets what the store holds and not the value derived
  // above.
  return QAVGlobalSettings::stringForKey(key);
}

// An absent file is a success with nothing to do; a refused or unreadable one gives false before
// any value is stored. Values pass through setObject one by one, so each change is announced by
// itself.
bool QAVCommonPreferences::validatePreConfig(const std::filesystem::path& path,
                                             const std::vector<std::string>& keys) {
  const configd::PreConfigurationFile file = configd::takePreConfigurationFile(path);
  switch (file.outcome) {
    case configd::PreConfigurationFile::Outcome::Absent:
      return true;
    case configd::PreConfigurationFile::Outcome::Refused:
    case configd::PreConfigurationFile::Outcome::Unreadable:
      return false;
    case configd::PreConfigurationFile::Outcome::Read:
      break;
  }
  for (const std::string& key : keys) {
    if (const Value* value = file.settings.find(key)) setObject(*value, key, Value(kPreConfigSender));
  }
  // Comes after the loop, so the file is not given up before its values have been handed to
  // setObject.
  configd::removePreConfigurationFile(path);
  return true;
}

// Both results are computed before they are combined. Joining the two calls directly with && would
// skip the web-protection file whenever the on-access file was refused.
bool QAVCommonPreferences::preConfiguration() {
  const bool onAccess =
      validatePreConfig(platform::systemPath(kQAVOnAccessPreConfigPath), onAccessPreConfigKeys());
  const bool webProtection =
      validatePreConfig(platform::systemPath(kQAVWebProtectionPreConfigPath), webProtectionPreConfigKeys());
  return onAccess && webProtection;
}

void QAVCommonPreferences::startMonitoringForNetworkConnections() {
  auto monitor = std::make_shared<QMENetworkStatusInfo>(networkState_, loop_);
  // Registered before it starts, so networkMonitor() already returns it during the first report. A
  // monitor from an earlier call is let go here, before the new one reports.
  setNetworkMonitor(monitor);
  // The handler keeps a bare pointer to this domain, which is why the destructor clears the
  // monitor first. The primary is stored before the table, as two separate changes, so a reader in
  // between can see the new primary with the old table.
  monitor->startMonitoringWithHandler([this](const std::string& primary, const Dictionary& interfaces) {
    const Value sender(kNetworkSender);
    setObject(Value(primary), "ActiveNetworkConnetionPrimary", sender);
    setObject(Value(interfaces), "ActiveNetworkConnections", sender);
  });
}

// The caller receives shared ownership. A copy held longer than the domain would keep the monitor
// alive past the destructor's attempt to stop it.
std::shared_ptr<QMENetworkStatusInfo> QAVCommonPreferences::networkMonitor() const {
  platform::MutexLock lock(monitorLock_);
  return _networkMonitor;
}

void QAVCommonPreferences::setNetworkMonitor(std::shared_ptr<QMENetworkStatusInfo> monitor) {
  // Declared outside the block so that it is destroyed after the lock is released. Were the old
  // monitor to go under the lock, a report that called networkMonitor() would wait for the mutex
  // while the destruction waited for the report.
  std::shared_ptr<QMENetworkStatusInfo> previous;
  {
    platform::MutexLock lock(monitorLock_);
    previous = std::exchange(_networkMonitor, std::move(monitor));
  }
  // Released outside the lock: stopping it waits for a report under way.
}
