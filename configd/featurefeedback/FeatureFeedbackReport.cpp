// Building the feature-usage report from the domains, the inventory and the
// scan definitions.

#include <cctype>
#include <vector>

#include "configd/featurefeedback/FeatureFeedbackKeys.h"
#include "configd/featurefeedback/QAVFeatureFeedback.h"
#include "configd/heartbeat/HeartbeatKeys.h"
#include "configd/settings/ProductIdentifiers.h"
#include "foundation/diaglog/Diagnostics.h"
#include "foundation/extensions/CollectionExtensions.h"
#include "foundation/extensions/ProcessInfoExtensions.h"
#include "foundation/extensions/StringExtensions.h"
#include "foundation/scandefinition/ScanObject.h"
#include "foundation/scandefinition/ScanOptions.h"
#include "platform/codec/Utf8.h"
#include "platform/core/SystemPath.h"
#include "platform/system/Calendar.h"
#include "platform/xml/Parser.h"

using platform::Array;
using platform::Dictionary;
using platform::Value;

namespace {

// Completion records lie in the scans domain beside the scans, under the scan identifier plus this
// ending, as in "S1-results". scansTelemetry uses it both to skip the records while listing scans
// and to find the record of one scan.
constexpr const char* kResultsSuffix = "-results";

// A device policy's setting and the report's two keys for it.
struct DevicePolicy {
  const char* setting;
  const char* accessRight;
  const char* exemptions;
};
// deviceControlSettings walks this table, so a row is all it needs to report a further device: the
// setting to read and the two report keys to write.
constexpr DevicePolicy kDevicePolicies[] = {
    {"DevicesFloppyDrive", kFloppyDiskAccessRight, kUsingFloppyDriveExemptions},
    {"DevicesOpticalDrive", kOpticalDriveAccessRight, kUsingOpticalDriveExemptions},
    {"DevicesRemovableStorage", kRemovableStorageAccessRight, kUsingRemovableStorageExemptions},
    {"DevicesEncryptedStorage", kSecureRemovableStorageAccessRight, kUsingSecureRemovableStorageExemptions},
    {"DevicesModem", kModemAccessRight, kUsingModemExemptions},
    {"DevicesWireless", kWirelessAccessRight, kUsingWirelessExemptions},
    {"DevicesBluetooth", kBluetoothAccessRight, kUsingBluetoothExemptions},
    {"DevicesInfrared", kInfraredAccessRight, kUsingInfraredExemptions},
};

bool isBlank(std::string_view text) { return foundation::NSStringExtensions::isNilOrWhiteSpace(text); }

// The text without white space and line ends around it.
std::string trimmed(const std::string& text) {
  // Both loops step by whole UTF-8 characters, so a cut never falls inside one. For " ab \n" the
  // first loop stops with begin at 1, the second leaves end at 3, and the result is the two bytes
  // "ab". In a text of white space alone begin reaches the size and the result is empty.
  std::size_t begin = 0, end = text.size();
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t at = pos;
    if (!foundation::text::isWhiteSpaceOrNewline(platform::nextUtf8(text, pos))) {
      begin = at;
      break;
    }
    begin = pos;
  }
  for (std::size_t pos = begin; pos < text.size();) {
    // Moves end behind each character that is not white space, so white space between words stays
    // and only the trailing run is cut.
    if (!foundation::text::isWhiteSpaceOrNewline(platform::nextUtf8(text, pos))) end = pos;
  }
  return begin >= text.size() ? std::string() : text.substr(begin, end - begin);
}

// Present values only, converted as the report wants them.
void addBool(Dictionary& into, const char* key, const Value& value) {
  // A setting that is absent leaves no key in the report, which keeps "not set" apart from a
  // stored false.
  if (!value.isNull()) into.set(key, value.boolValue());
}
void addInteger(Dictionary& into, const char* key, const Value& value) {
  if (!value.isNull()) into.set(key, value.int64Value());
}
void addDouble(Dictionary& into, const char* key, const Value& value) {
  if (!value.isNull()) into.set(key, value.doubleValue());
}
void addTrimmedText(Dictionary& into, const char* key, const Value& value, bool unlessEmpty = false) {
  const std::string* text = value.asString();
  if (!text) return;
  std::string clean = trimmed(*text);
  // A blank text is normally reported as an empty string; with unlessEmpty the key is left out
  // instead.
  if (unlessEmpty && clean.empty()) return;
  into.set(key, std::move(clean));
}

// Gives the number of elements of an array or of entries of a dictionary. Anything else, a missing
// setting included, counts as 0, so callers can report the count without a check.
std::int64_t countOf(const Value& value) {
  if (const Array* array = value.asArray()) return static_cast<std::int64_t>(array->size());
  if (const Dictionary* dictionary = value.asDictionary())
    return static_cast<std::int64_t>(dictionary->size());
  return 0;
}

bool endsWith(const std::string& text, std::string_view suffix) {
  // The size check comes first because the subtraction is unsigned: for a 4-character key and the
  // 8-character "-results" it would wrap round to a huge position.
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

const char* yesOrNo(bool value) { return value ? kQMEFeatureFeedbackYes : kQMEFeatureFeedbackNo; }

// Tells whether a path was given without putting the path itself into the report. Null, a value
// that is not text and a blank text all count as not specified.
const char* specifiedOrNot(const Value* value) {
  const std::string* text = value ? value->asString() : nullptr;
  return text && !isBlank(*text) ? kQMEFeatureFeedbackSpecified : kQMEFeatureFeedbackNotSpecified;
}

Value optionOf(const Dictionary& options, std::string_view key) {
  const Value* value = options.find(key);
  return value ? *value : Value();
}

// The "results" entry of a scan's completion record.
std::optional<Dictionary> scanResults(const Value* record) {
  const Dictionary* completion = record ? record->asDictionary() : nullptr;
  // No record, or an empty one, means that the scan gets no results entry.
  if (!completion || completion->empty()) return std::nullopt;
  Dictionary results;
  // A completion date of another type is skipped, while the counts below are still reported.
  if (const Value* date = completion->find("completiondate"); date && date->isDate()) {
    results.set(kQMEScanResultsCompletionDate,
                platform::fullStyleDateTime(static_cast<std::time_t>(date->asDate()->unixTime())));
  }
  const std::pair<const char*, const char*> counts[] = {{kQMEScanResultsFilesScanned, "filesscanned"},
                                                        {kQMEScanResultsFileRemaining, "fileremaining"},
                                                        {kQMEScanResultsThreatsFound, "threatsfound"},
                                                        {kQMEScanResultsIssuesFound, "issuesfound"}};
  for (const auto& [name, field] : counts) {
    // Counts are copied as they are stored, without conversion; a missing one leaves its key out.
    if (const Value* count = completion->find(field)) results.set(name, *count);
  }
  return results;
}

}  // namespace

// Maps the one-letter code of the stored setting to the report's name for the action. The match is
// exact, so a lower-case letter, another text or a value that is not text gives the "none" action.
std::string QAVFeatureFeedback::disinfectActionStringToActionValue(const Value& code) {
  const std::string* text = code.asString();
  if (text) {
    if (*text == "C") return kOnAccessCleanupActionCleanup;
    if (*text == "M") return kOnAccessCleanupActionMove;
    if (*text == "D") return kOnAccessCleanupActionDelete;
  }
  return kOnAccessCleanupActionNone;
}

std::optional<std::string> QAVFeatureFeedback::autoUpdateLocationForLocationType(std::int64_t type,
                                                                                 const std::string& url) {
  if (type == 0) return kQuarix;
  if (type == 1) return kHttp;
  if (type != 2 || foundation::text::characterCount(url) <= 6) return std::nullopt;
  std::string scheme = url.substr(0, 6);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme == "smb://") return kSmb;
  if (scheme == "afp://") return kAfp;
  return std::nullopt;
}

bool QAVFeatureFeedback::policyContainExemptions(const Dictionary& policy) {
  const Value* exemptions = policy.find("DeviceExemptions");
  return exemptions && exemptions->isArray() && !exemptions->arrayValue().empty();
}

std::string QAVFeatureFeedback::policyAccessRight(const Dictionary& policy) {
  const Value* type = policy.find("accessType");
  // The values are single bits but are compared as whole numbers, so a combination such as 3 is
  // reported as unknown. A missing or non-numeric type becomes 0 and ends there too.
  switch (type && type->isNumeric() ? type->int64Value() : 0) {
    case 1:
      return kAccessRightAllow;
    case 2:
      return kAccessRightBlock;
    case 4:
      return kAccessRightReadOnly;
    case 8:
      return kAccessRightBlockedBridged;
    default:
      return kAccessRightUnknown;
  }
}

// Keeps two cases apart: an action that is missing or blank is "not specified", whereas a value of
// another type or an unfamiliar text is "unknown". Known actions must match the scan definition's
// constants exactly.
std::string QAVFeatureFeedback::threatActionName(const Value& action) {
  if (action.isNull()) return kQMEFeatureFeedbackNotSpecified;
  const std::string* text = action.asString();
  if (!text) return kQMEFeatureFeedbackUnknown;
  if (isBlank(*text)) return kQMEFeatureFeedbackNotSpecified;
  if (*text == foundation::scanThreatActionLog) return kQMEScanThreatActionLog;
  if (*text == foundation::scanThreatActionCleanup) return kQMEScanThreatActionCleanup;
  if (*text == foundation::scanThreatActionMove) return kQMEScanThreatActionMove;
  if (*text == foundation::scanThreatActionDelete) return kQMEScanThreatActionDelete;
  return kQMEFeatureFeedbackUnknown;
}

std::optional<Dictionary> QAVFeatureFeedback::onAccessSettings() {
  QAVGlobalSettings* common = commonPreferences_;
  // The section builders return no value when their settings domain is not available;
  // featureFeedback then leaves the whole section out.
  if (!common) return std::nullopt;
  Dictionary settings;
  addBool(settings, kOnAccessEnabled, common->objectForKey("AutoLaunch"));
  addBool(settings, kOnAccessInArchives, common->objectForKey("InArchives"));
  addBool(settings, kOnAccessScanNetworkVolumes, common->objectForKey("NetworkVolumes"));
  addBool(settings, kOnAccessPUADetectionEnabled, common->objectForKey("ScanForPUA"));
  if (Value list = common->objectForKey("AuthorizedPUAList"); list.isArray())
    settings.set(kOnAccessAuthorizedPUAList, std::move(list));
  const bool disinfect = common->objectForKey("EnableDisinfect").boolValue();
  const std::string otherwise =
      disinfectActionStringToActionValue(common->objectForKey("NonDisinfectAction"));
  // The stored code is the action for files that are not disinfected, so its place depends on the
  // switch. With disinfection on and "D" stored, the option is cleanup and the secondary action
  // delete. With it off and "M" stored, the option is move and the secondary action none.
  settings.set(kOnAccessCleanupOption, disinfect ? std::string(kOnAccessCleanupActionCleanup) : otherwise);
  settings.set(kOnAccessSecondaryAction, disinfect ? otherwise : std::string(kOnAccessCleanupActionNone));
  return settings;
}

std::optional<Dictionary> QAVFeatureFeedback::deviceControlSettings() {
  QAVGlobalSettings* deviceControl = deviceControlPreferences_;
  if (!deviceControl) return std::nullopt;
  Dictionary settings;
  addBool(settings, kDeviceControlEnabled, deviceControl->objectForKey("ScanningEnabled"));
  addBool(settings, kTrainingModeEnabled, deviceControl->objectForKey("ScanningAlertOnly"));
  for (const DevicePolicy& device : kDevicePolicies) {
    const Value policy = deviceControl->objectForKey(device.setting);
    const Dictionary* fields = policy.asDictionary();
    // A device without a stored policy gets neither of its two keys, so the report does not claim
    // an unknown access right for it.
    if (!fields) continue;
    settings.set(device.accessRight, policyAccessRight(*fields));
    settings.set(device.exemptions, policyContainExemptions(*fields));
  }
  return settings;
}

std::optional<Dictionary> QAVFeatureFeedback::autoUpdateSettings() {
  QAVGlobalSettings* update = updatePreferences_;
  if (!update) return std::nullopt;
  const auto locationOf = [&](const char* typeKey, const char* urlKey) -> std::optional<std::string> {
    const Value type = update->objectForKey(typeKey);
    // Without this check a missing type could be taken for type 0, which is a real location.
    if (!type.isNumeric()) return std::nullopt;
    return autoUpdateLocationForLocationType(type.int64Value(), update->objectForKey(urlKey).stringValue());
  };
  const auto primary = locationOf("PrimaryServerType", "PrimaryServerURL");
  // The primary location decides about the whole section: if it cannot be named, a secondary
  // server is not reported either.
  if (!primary) return std::nullopt;
  Dictionary settings{{kPrimaryServerType, *primary}};
  // The secondary server counts only while its switch is on, whatever type and URL are stored; if
  // its location cannot be named, the primary one is still reported.
  if (update->objectForKey("SecondaryServer").boolValue()) {
    if (auto secondary = locationOf("SecondaryServerType", "SecondaryServerURL"))
      settings.set(kSecondaryServerType, *secondary);
  }
  return settings;
}

std::optional<Dictionary> QAVFeatureFeedback::webProtectionSettings() {
  QAVGlobalSettings* common = commonPreferences_;
  if (!common) return std::nullopt;
  Dictionary settings;
  addBool(settings, kFilteringEnabled, common->objectForKey("WebProtectionFilteringEnabled"));
  addBool(settings, kScanningEnabled, common->objectForKey("WebProtectionScanningEnabled"));
  // Web control has a settings domain of its own; when that is missing, the rest of the section is
  // still built from the common domain.
  if (webControlPreferences_)
    addBool(settings, kWebControlEnabled, webControlPreferences_->objectForKey("WebControlEnabled"));
  // Only the number of approved sites is reported, never the sites, and it is present even when it
  // is 0.
  settings.set(kApprovedSitesCount, countOf(common->objectForKey("WebProtectionApprovedSites")));
  return settings;
}

std::optional<Dictionary> QAVFeatureFeedback::mtdReportsSettings() {
  QAVGlobalSettings* common = commonPreferences_;
  if (!common) return std::nullopt;
  Dictionary settings;
  addInteger(settings, kBadIPEventCounter, common->objectForKey("BadIPEventCounter"));
  addInteger(settings, kBadIPEventNotSentCounter, common->objectForKey("BadIPEventNotSentCounter"));
  addInteger(settings, kBadURLEventCounter, common->objectForKey("BadURLEventCounter"));
  addInteger(settings, kBadURLEventNotSentCounter, common->objectForKey("BadURLEventNotSentCounter"));
  // Timestamps are passed on as doubles, which keeps fractions of a second that an integer would
  // drop.
  addDouble(settings, kBadIPEventTimestamp, common->objectForKey("BadIPEventTimestamp"));
  addDouble(settings, kBadURLEventTimestamp, common->objectForKey("BadURLEventTimestamp"));
  return settings;
}

std::optional<Dictionary> QAVFeatureFeedback::heartbeatSettings() {
  namespace hb = configd::heartbeat;
  QAVGlobalSettings* heartbeat = heartbeatPreferences_;
  if (!heartbeat) return std::nullopt;
  Dictionary settings;
  addBool(settings, kHeartbeatEnabled, heartbeat->objectForKey(hb::kHeartbeatEnabled));
  // The certificates themselves stay out of the report; their number stands for them and is 0 when
  // none are stored.
  settings.set(kHeartbeatUtmCount, countOf(heartbeat->objectForKey(hb::kHeartbeatUTMCertificates)));
  if (Value health = heartbeat->objectForKey("HeartbeatHealth"); health.isDictionary())
    settings.set(kHeartbeatHealth, std::move(health));
  if (Value last = heartbeat->objectForKey(hb::kHeartbeatHealthXPCLastRequestTime); !last.isNull())
    settings.set(hb::kHeartbeatHealthXPCLastRequestTime, std::move(last));
  // Read and restarted in one step: a count stored meanwhile is not lost.
  // The heartbeat daemon stores absolute counts: one it computed from a
  // value read before this restart overwrites the 0 afterwards, and the
  // restart is undone for that count.
  const Value count = heartbeat->exchangeObjectForKey(Value(0), hb::kHeartbeatHealthXPCRequestCount, Value());
  // This is the value from before the restart. Reading the key again here would give the new 0
  // instead of the requests counted since the last report.
  addInteger(settings, hb::kHeartbeatHealthXPCRequestCount, count);
  return settings;
}

std::optional<Dictionary> QAVFeatureFeedback::helmSettings() {
  if (!helmPreferences_) return std::nullopt;
  Dictionary settings;
  addBool(settings, kHelmPreferDomainName, helmPreferences_->objectForKey("QMEHelmPreferDomainName"));
  return settings;
}

// Returns the inventory archived in the common domain, or an empty one when the archive is missing
// or cannot be read. The result is therefore never null, and hardwareTelemetry uses it without a
// check.
std::shared_ptr<QMEHardwareTelemetry> QAVFeatureFeedback::storedInventory() {
  std::shared_ptr<QMEHardwareTelemetry> inventory;
  if (commonPreferences_) {
    const Value stored = commonPreferences_->dataForKey(kFeatureFeedbackHardwareTelemetry);
    if (const platform::Data* archive = stored.asData())
      inventory = QMEHardwareTelemetry::unarchived(*archive);
  }
  if (!inventory) inventory = std::make_shared<QMEHardwareTelemetry>();
  // Set after both ways of getting the inventory, so a restored one and a new one ask the same
  // profiler.
  inventory->setSystemProfiler(environment_.profiler);
  return inventory;
}

std::optional<Dictionary> QAVFeatureFeedback::hardwareTelemetry() {
  // Each report refreshes its own copy and keeps nothing of it.
  const auto inventory = storedInventory();
  // The refresh has to come before the dictionary is taken, otherwise the report would show the
  // inventory as it was archived.
  inventory->updateHardwareInfoWithoutRestart();
  Dictionary representation = inventory->dictionaryRepresentation();
  QuarixDiagnostics("Info", "Hardware Telemetry: " +
                                foundation::NSDictionaryExtensions::compactDescription(representation));
  return representation;
}

// Returns one entry per readable scan. No value means that the domain is missing or empty, and the
// report then has no scans key. If scans are stored but every one of them is skipped, the result
// is an empty array and the key is present.
std::optional<Array> QAVFeatureFeedback::scansTelemetry() {
  if (!scansPreferences_) {
    QuarixDiagnostics("Error", "Failed to retrieve scans preferences");
    return std::nullopt;
  }
  const Value stored = scansPreferences_->dictionaryRepresentation();
  const Dictionary* scans = stored.asDictionary();
  if (!scans || scans->empty()) {
    QuarixDiagnostics("Info", "Scans were not specified yet");
    return std::nullopt;
  }
  Array entries;
  for (const auto& [key, value] : *scans) {
    // A completion record is not a scan; without this line each one would be logged as a scan that
    // cannot be unarchived.
    if (endsWith(key, kResultsSuffix)) continue;
    const Value* archive = value.find("ScanData");
    const platform::Data* data = archive ? archive->asData() : nullptr;
    const auto scan = data ? foundation::scanObjectFromArchive(*data) : nullptr;
    // Covers all three failures at once: no "ScanData" entry, an entry that is not data, and data
    // that does not unarchive. One bad scan is skipped and the others are still reported.
    if (!scan) {
      QuarixDiagnostics("Error",
                        "Failed to unarchive the scan object and will be ignored in the feature feedback");
      continue;
    }
    // The options are dereferenced below, so a scan without them has to be left out here.
    if (!scan->scanOptions()) {
      QuarixDiagnostics(
          "Error", "The scan object does not contain options and will be ignored in the feature feedback");
      continue;
    }
    const Dictionary& options = *scan->scanOptions();
    const std::string identifier = scan->scanIdentifier().value_or("");
    Dictionary entry{{kQMEScanIdentifier, identifier},
                     {kQMEScanOwnerUID, static_cast<std::uint64_t>(scan->scanOwnerUID())},
                     {kQMEScanGroupType, scan->groupTypeDescription()}};
    // Held in a local because specifiedOrNot takes a pointer; the folder's path is not reported,
    // just whether there is one.
    const Value moveFolder = optionOf(options, foundation::scanThreatMoveFolder);
    entry.set(
        kQMEScanOptions,
        Dictionary{
            {kQMEScanOptionsArchives, yesOrNo(optionOf(options, foundation::scanOptionArchives).boolValue())},
            {kQMEScanOptionsPUA, yesOrNo(optionOf(options, foundation::scanOptionPUA).boolValue())},
            {kQMEScanOptionsRemovePUA,
             yesOrNo(optionOf(options, foundation::scanOptionRemovePUA).boolValue())},
            {kQMEScanOptionsThreatAction, threatActionName(optionOf(options, foundation::scanThreatAction))},
            {kQMEScanOptionsThreatCleanupFailedAction,
             threatActionName(optionOf(options, foundation::scanThreatCleanupFailedAction))},
            {kQMEScanOptionsThreatMoveFolder, specifiedOrNot(&moveFolder)}});
    const Value logPath = scan->scanLogPath() ? Value(*scan->scanLogPath()) : Value();
    entry.set(kQMEScanLogPath, specifiedOrNot(&logPath));
    entry.set(kQMEScanAllLocalVolumes, yesOrNo(scan->allLocalVolumes()));
    // Items and exclusions appear as counts, so the paths a user chose do not leave the machine in
    // this entry.
    entry.set(kQMEScanItems, static_cast<std::int64_t>(scan->scanItems().size()));
    entry.set(kQMEScanExclusions, static_cast<std::int64_t>(scan->scanExclusions().size()));
    // A scan without a schedule and one whose schedule is switched off are both reported as off.
    const bool scheduled = scan->scanSchedule() && scan->scanSchedule()->scanScheduleEnabled();
    entry.set(kQMEScanSchedule, scheduled ? kQMEFeatureFeedbackOn : kQMEFeatureFeedbackOff);
    // Looked up by the scan's identifier, not by the key under which the scan is stored. A scan
    // that has not completed has no record and gets no results entry.
    if (auto results = scanResults(scans->find(identifier + kResultsSuffix)))
      entry.set(kQMEScanResults, std::move(*results));
    entries.push_back(std::move(entry));
  }
  QuarixDiagnostics("Info", "Scans Telemetry: " + foundation::NSArrayExtensions::compactDescription(entries));
  return entries;
}

// Takes the version from the product information file: the first text that follows the text
// "ProductVersion", blank runs between them being skipped. If the file cannot be parsed or has no
// such pair, productVersion_ keeps the value it had before.
void QAVFeatureFeedback::readProductVersion() {
  const auto document = platform::xml::parseFile(platform::systemPath(configd::kProductInfoPath));
  if (!document) return;
  // The character runs in document order, as an event-driven parser sees them.
  std::vector<const platform::xml::Node*> pending{&*document};
  while (!pending.empty()) {
    const platform::xml::Node* node = pending.back();
    pending.pop_back();
    if (node->isElement()) {
      // The last element of the vector is visited next, so children are pushed in reverse to come
      // off in document order. In any other order the text after "ProductVersion" might not be its
      // value.
      for (auto child = node->children().rbegin(); child != node->children().rend(); ++child)
        pending.push_back(&*child);
      continue;
    }
    const std::string text = trimmed(node->stringValue());
    if (text.empty()) continue;
    if (text == "ProductVersion") {
      // Marks that the next text that is not blank is the version. Clearing the mark once it is
      // found keeps a later call from taking an unrelated text.
      isShortVersionExist_ = true;
    } else if (isShortVersionExist_) {
      productVersion_ = text;
      isShortVersionExist_ = false;
      return;
    }
  }
}

Value QAVFeatureFeedback::featureFeedback() {
  // One report is built at a time: readProductVersion changes members, and heartbeatSettings
  // restarts the stored request count, so two overlapping builds would divide the count between
  // them.
  platform::MutexLock lock(reportMutex_);
  Dictionary report{{kQMESystemVersion, foundation::NSProcessInfoExtensions::osVersionString()}};
  std::string variant;
  if (QAVGlobalSettings* common = commonPreferences_) {
    addTrimmedText(report, kQMECustomerId, common->objectForKey("LiveProtectionCustomerID"));
    addTrimmedText(report, kQMEMachineId, common->objectForKey("LiveProtectionMachineID"));
    // An empty serial number is left out, unlike the two identifiers above, which are reported
    // even when they are empty.
    addTrimmedText(report, kQMESerialNumber, common->objectForKey("EndpointSerialNumber"), true);
    addBool(report, kLiveProtection, common->objectForKey("LiveProtectionEnabled"));
    const Value productVariant = common->objectForKey("ProductVariant");
    if (const std::string* text = productVariant.asString()) {
      variant = *text;
      report.set(kQMEProductVariant, variant);
    }
  }
  // Must run before the next line; reading the file for each report lets a product update show up
  // without a restart.
  readProductVersion();
  if (productVersion_) report.set(kQMEProductVersion, *productVersion_);
  if (auto part = onAccessSettings()) report.set(kOnAccess, std::move(*part));
  // Both home variants are reported without device control. A variant that is missing or is not
  // text is compared as an empty string.
  if (variant != kQMEHomeEdition && variant != kQMECloudHomeEdition) {
    if (auto part = deviceControlSettings()) report.set(kDeviceControl, std::move(*part));
  }
  if (auto part = autoUpdateSettings()) report.set(kAutoUpdate, std::move(*part));
  if (auto part = webProtectionSettings()) report.set(kWebProtection, std::move(*part));
  if (auto part = mtdReportsSettings()) report.set(kMTDReports, std::move(*part));
  if (auto part = heartbeatSettings()) report.set(kHeartbeat, std::move(*part));
  if (auto part = helmSettings()) report.set(kHELM, std::move(*part));
  if (auto part = hardwareTelemetry()) report.set(kQMEHardwareTelemetry, std::move(*part));
  if (auto part = scansTelemetry()) report.set(kQMEScansTelemetry, std::move(*part));
  return Value(std::move(report));
}
