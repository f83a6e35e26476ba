/*
 * Keeps scan records as settings under their identifiers and adds commands, owner rules and a
 * summarising change to the base class's store. setObject first tries the key as a command,
 * otherwise stores the value as an ordinary setting, and then lets the summary be announced.
 * Commands call the base class's setters by qualified name, so one command leads to one summary
 * however many keys it touches. The take-over of older files feeds its records through the same
 * setObject under a sender of its own, whose summaries are gathered into one delayed post.
 */
#include "configd/scans/QMEScansPreferences.h"

#include <chrono>

#include "configd/scans/OlderScanDefinition.h"
#include "configd/scans/OlderScanFiles.h"
#include "configd/scans/ScanRecord.h"
#include "foundation/diaglog/Diagnostics.h"
#include "foundation/extensions/StringExtensions.h"
#include "configd/settings/CallerRules.h"
#include "foundation/logger/Logger.h"
#include "platform/ipc/Exception.h"

using platform::Dictionary;
using platform::Value;
using namespace configd::scans;

namespace {

constexpr const char* kScanCommand = "Scan";
constexpr const char* kRemoveScanWithIdentifierCommand = "RemoveScanWithIdentifier";
constexpr const char* kRemoveScanWithOwnerCommand = "RemoveScanWithOwner";
constexpr const char* kResultsMark = "-results";
// A key whose changes are never summarised.
constexpr const char* kUnannouncedKey = "6C34ED18-8CFF-46AB-BF27-43A1665DFAD8";
constexpr const char* kMigrationTag = "scans migrate";
constexpr auto kMigrationAnnouncementDelay = std::chrono::milliseconds(5000);

std::string resultsKeyOf(const std::string& identifier) { return identifier + kResultsMark; }

// The scan records of the saved file that belong to `owner`, in its order.
std::vector<std::pair<std::string, Value>> recordsOf(const Value& saved, const Value& owner) {
  std::vector<std::pair<std::string, Value>> records;
  if (const Dictionary* all = saved.asDictionary()) {
    for (const auto& [key, value] : *all) {
      if (recordHasOwner(value, owner)) records.emplace_back(key, value);
    }
  }
  return records;
}

}  // namespace

QMEScansPreferences::QMEScansPreferences(std::string serviceName, std::string identifier,
                                         std::optional<std::string> serviceStartNotificationName,
                                         platform::RunLoop& loop)
    : QAVGlobalSettings(std::move(serviceName), std::move(identifier),
                        std::move(serviceStartNotificationName)),
      loop_(loop) {}

QMEScansPreferences::~QMEScansPreferences() = default;

// Decides from the current settings whether `uid` may write `value` under `key`; a null value
// stands for a removal. Each refusal is logged with its reason.
bool QMEScansPreferences::userMayWriteLocked(uid_t uid, const std::string& key, const Value& value,
                                             const Dictionary& settings, const char* what) {
  auto refuse = [&](const char* why) {
    QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Refused %s of '%s' from uid %u: %s", what, key.c_str(), uid, why);
    return false;
  };
  // Such a key gets here, for example, when runCommand declined the value and setObject passed it
  // on as a setting, or when a scan's identifier is itself a command name.
  if (key == kScanCommand || key == kRemoveScanWithIdentifierCommand || key == kRemoveScanWithOwnerCommand)
    return refuse("not a command the domain understands");
  if (key.ends_with(kResultsMark)) {
    // A scan's results are owned like the scan; those of a removed scan
    // may still be removed.
    const Value* scan = settings.find(key.substr(0, key.size() - std::string_view(kResultsMark).size()));
    // For "A-results" the record "A" decides. Without that record there is no owner to compare, so
    // only a removal passes.
    if (scan ? recordBelongsTo(*scan, uid) : value.isNull()) return true;
    return refuse("the results are of another user's scan");
  }
  const Value* current = settings.find(key);
  // What is already stored is checked before what is to be stored: the first test keeps a user
  // from replacing or removing another's record, the second from storing one in another's name. A
  // new key has nothing stored and meets only the second.
  if (current && !(isScanRecord(*current) && recordBelongsTo(*current, uid)))
    return refuse(isScanRecord(*current) ? "the scan record is another user's" : "only root writes it");
  if (!value.isNull() && !(isScanRecord(value) && recordBelongsTo(value, uid)))
    return refuse(isScanRecord(value) ? "a scan record it stores must be its own" : "only root writes it");
  return true;
}

Value QMEScansPreferences::arrayForKey(const std::string& key) {
  bool digits = false;
  const std::optional<std::uint64_t> owner = ownerOfDigits(key, &digits);
  // A key written in digits, such as "501", asks for that user's records; another key is an
  // ordinary setting. Digits that give no owner yield an empty array instead of falling back to
  // the setting.
  if (!digits) return QAVGlobalSettings::arrayForKey(key);
  platform::Array records;
  if (owner) {
    for (auto& [identifier, record] : recordsOf(dictionaryRepresentation(), Value(*owner))) {
      records.push_back(std::move(record));
    }
  }
  return Value(std::move(records));
}

std::optional<platform::Array> QMEScansPreferences::scansForOwner(const Value& owner) {
  platform::Array identifiers;
  for (auto& [identifier, record] : recordsOf(dictionaryRepresentation(), owner)) {
    identifiers.push_back(Value(identifier));
  }
  // No match is reported as nothing, not as an empty array, and removeScanWithOwner relies on that
  // to skip its loop.
  if (identifiers.empty()) return std::nullopt;
  return identifiers;
}

void QMEScansPreferences::removeScanWithOwner(const Value& owner, const Value& sender) {
  // No uid means the call has no client behind it and is not restricted. An unprivileged client
  // must pass its own id as a number: uid 501 may pass 501, but the text "501" is refused here,
  // which is why runCommand converts text first.
  if (const std::optional<uid_t> uid = callerUid();
      uid && !configd::isPrivilegedCaller(*uid) && !(owner.isNumeric() && owner == Value(static_cast<std::uint64_t>(*uid)))) {
    QUARIX_LOG(platform::ASL_LEVEL_NOTICE, "Refused removing the scans of owner %s from uid %u",
               owner.stringValue().c_str(), *uid);
    throw platform::ipc::Exception(configd::kSettingsAccessException,
                                   "uid " + std::to_string(*uid) + " may remove only its own scans");
  }
  if (auto identifiers = scansForOwner(owner)) {
    // The identifiers were collected beforehand, so the removals do not disturb the walk.
    for (const Value& identifier : *identifiers) {
      QAVGlobalSettings::removeObjectForKey(identifier.stringValue(), sender);
    }
  }
}

// True means the key was dealt with as a command, even if nothing was stored or removed; false
// makes setObject store the value as an ordinary setting.
bool QMEScansPreferences::runCommand(const Value& value, const std::string& key, const Value& sender) {
  if (key == kScanCommand) {
    auto scan = scanObjectOfValue(value);
    if (!scan) return false;
    std::optional<Value> record = makeScanRecord(*scan);
    if (!scan->scanIdentifier() || !record) {
      QUARIX_LOG(platform::ASL_LEVEL_ERR,
                 "A scan without an identifier or that cannot be archived is not stored");
      return true;
    }
    // The record goes under the scan's own identifier, not under the command key.
    QAVGlobalSettings::setObject(*record, *scan->scanIdentifier(), sender);
    return true;
  }
  if (key == kRemoveScanWithIdentifierCommand) {
    const std::string* identifier = value.asString();
    if (!identifier) return false;
    // The record goes first, so its results have no scan any more when their turn comes;
    // userMayWriteLocked allows a removal in just that state.
    QAVGlobalSettings::removeObjectForKey(*identifier, sender);
    QAVGlobalSettings::removeObjectForKey(resultsKeyOf(*identifier), sender);
    return true;
  }
  if (key == kRemoveScanWithOwnerCommand) {
    if (const std::string* text = value.asString()) {
      // Records are compared with a numeric owner, so the text is converted. Text that names no
      // owner removes nothing but still counts as handled.
      if (auto owner = ownerOfDigits(*text)) removeScanWithOwner(Value(*owner), sender);
      return true;
    }
    if (!value.isNumeric()) return false;
    removeScanWithOwner(value, sender);
    return true;
  }
  return false;
}

void QMEScansPreferences::setObject(const Value& value, const std::string& key, const Value& sender) {
  // The owner check and the write are one step of the base class.
  if (!runCommand(value, key, sender)) QAVGlobalSettings::setObject(value, key, sender);
  // Comes after the write, so a listener that reads the store on hearing the summary finds the new
  // state. It gets the caller's key, so a command is announced under its command name.
  announceScanDefinitions(key, sender);
}

void QMEScansPreferences::announceScanDefinitions(const std::string& key, const Value& sender) {
  // The results mark counts anywhere in the key, and a change without a sender is not summarised.
  if (key.find(kResultsMark) != std::string::npos || sender.isNull()) return;
  if (sender == Value(kScanMigrationSender)) {
    {
      platform::MutexLock lock(pendingLock_);
      // The first take-over change starts the delay and later ones join it without extending it.
      // With changes at 0 and 4050 ms, the one summary is due at 5000 ms.
      if (updateScheduled_) return;
      updateScheduled_ = true;
    }
    // The domain may be gone when the delay ends; the weak pointer then yields nothing and `this`
    // is not touched. This is only a test and does not keep the domain alive, so the domain must
    // not be destroyed on another thread while the callback runs.
    loop_.postAfter(kMigrationAnnouncementDelay, [this, alive = std::weak_ptr<bool>(alive_), sender] {
      if (alive.lock()) notifyScansUpdated(sender);
    });
    return;
  }
  if (key != kUnannouncedKey) notifyScansUpdated(sender);
}

void QMEScansPreferences::notifyScansUpdated(const Value& sender) {
  announce(QAVGlobalSettingsDidChangeNotification, kScanDefinitionsKey, QAVGlobalSettingsValueModified,
           sender);
  platform::MutexLock lock(pendingLock_);
  updateScheduled_ = false;
}

std::shared_ptr<foundation::ScanObject> QMEScansPreferences::createScanObjectWithIdentifier(
    const std::string& identifier, std::uint32_t owner, const Dictionary& properties) {
  return scanObjectFromOlderScan(identifier, owner, properties);
}

bool QMEScansPreferences::migrateScans() {
  const std::vector<OlderScanFile> files = collectOlderScanFiles(
      [](const std::string& sentence) { quarix_diagnostics(kMigrationTag, "%s", sentence.c_str()); });
  if (files.empty()) {
    quarix_diagnostics(kMigrationTag, "There are no scan configurations to migrate");
    return false;
  }
  unsigned long migrated = 0;
  // Files below homes come first, so a shared file with the same identifier replaces the record
  // taken from a home.
  for (const OlderScanFile& file : files) {
    Value content;
    switch (file.read(&content)) {
      case OlderScanFile::Content::Gone:
        continue;
      case OlderScanFile::Content::Refused:
        quarix_diagnostics(kMigrationTag,
                           "Left the '%s' file alone: it is not a regular file of the home's owner",
                           file.path().c_str());
        continue;
      // An unreadable file leaves `content` without a dictionary, so it is reported and deleted
      // below like a file holding some other value.
      case OlderScanFile::Content::Unreadable:
      case OlderScanFile::Content::Read:
        break;
    }
    const Dictionary* properties = content.asDictionary();
    if (!properties || properties->empty()) {
      file.remove();
      quarix_diagnostics(
          kMigrationTag,
          "The contents of the '%s' file are an invalid representation of a dictionary and cannot "
          "be migrated",
          file.path().c_str());
      continue;
    }
    const Value* identifier = properties->find(kQAVPreferenceScanIdentifier);
    const std::string* identifierText = identifier ? identifier->asString() : nullptr;
    std::shared_ptr<foundation::ScanObject> scan;
    if (!foundation::NSStringExtensions::isNilOrWhiteSpace(
            identifierText ? std::optional<std::string_view>(*identifierText) : std::nullopt)) {
      // Below a home the home's owner owns the scan, whatever the file says.
      const Value* ownerValue = properties->find(kQAVPreferenceScanOwnerUID);
      // A file in the home of uid 1001 that claims owner 0 becomes a scan of 1001. A shared file
      // keeps the owner it names, such as 502, and falls to uid 0 when it names none.
      const std::uint32_t owner = file.homeOwner() ? static_cast<std::uint32_t>(*file.homeOwner())
                                  : ownerValue     ? static_cast<std::uint32_t>(ownerValue->uint64Value())
                                                   : 0;
      scan = createScanObjectWithIdentifier(*identifierText, owner, *properties);
    }
    // An unusable identifier, a scan that cannot be built and a record that cannot be made all end
    // as no record.
    std::optional<Value> record = scan ? makeScanRecord(*scan) : std::nullopt;
    // A file below a home speaks for the home's owner alone.
    if (record && file.homeOwner() && *file.homeOwner() != 0 &&
        !userMayWrite(*file.homeOwner(), *identifierText, *record)) {
      file.remove();
      quarix_diagnostics(kMigrationTag,
                         "The '%s' file names the scan '%s' of another owner and cannot be migrated",
                         file.path().c_str(), identifierText->c_str());
      continue;
    }
    if (!record) {
      file.remove();
      quarix_diagnostics(
          kMigrationTag,
          "The contents of the '%s' file are invalid scan configurations and cannot be migrated",
          file.path().c_str());
      continue;
    }
    // Stored before the file is deleted: if the daemon stops in between, the next start takes the
    // file over again instead of losing the scan.
    setObject(*record, *identifierText, Value(kScanMigrationSender));
    ++migrated;
    file.remove();
  }
  quarix_diagnostics(kMigrationTag, "The %lu scan configurations were migrated to QuarixPolicyd", migrated);
  // Files that were only discarded or left alone do not count, so the result can be false although
  // files were deleted.
  return migrated > 0;
}
