/*
 * Builds scan definitions, describes them as dictionaries or text, and stores them in keyed
 * archives. The default constructor fills in usable defaults that the factories then override,
 * while decoding starts from an empty definition so that only stored values appear. Text
 * descriptions are layered: description() formats the display dictionary, which is the plain
 * dictionary with some values replaced. Archiving and unarchiving meet in the key names of
 * encodeWithCoder and initWithCoder, which must stay in step. Nothing here locks the definition
 * itself; only its path items carry a mutex.
 */
#include "foundation/scandefinition/ScanObject.h"

#include <unistd.h>

#include "foundation/extensions/CollectionExtensions.h"
#include "foundation/extensions/StringExtensions.h"
#include "platform/archive/KeyedArchiver.h"
#include "platform/system/Users.h"
#include "platform/system/Uuid.h"
#include "platform/text/Localization.h"

namespace foundation {
namespace {

platform::Value optionalText(const std::optional<std::string>& text) {
  return text ? platform::Value(*text) : platform::Value();
}

// Null entries and items without a path are dropped, so the result can be shorter than the list
// and its indexes need not match.
std::vector<std::string> pathsOf(const ScanItems& items) {
  std::vector<std::string> out;
  for (const auto& item : items) {
    if (!item) continue;
    if (auto path = item->path()) out.push_back(*path);
  }
  return out;
}

platform::Array textArray(const std::vector<std::string>& texts) {
  platform::Array out;
  for (const auto& t : texts) out.push_back(t);
  return out;
}

// Unlike pathsOf, an item without a path stays in the result, as "'(null)'".
platform::Array descriptionsOf(const ScanItems& items) {
  platform::Array out;
  for (const auto& item : items) {
    if (item) out.push_back(item->description());
  }
  return out;
}

}  // namespace

std::optional<platform::Data> ScanObjectDelegateProtocol::iconForScan(const ScanObject&) {
  return std::nullopt;
}
std::optional<std::string> ScanObjectDelegateProtocol::scopeForScan(const ScanObject&) {
  return std::nullopt;
}

ScanObject::ScanObject()
    : identifier_(platform::makeUuidString()),
      name_(platform::text::localizedString("Unnamed Scan")),
      logPath_(std::string()),
      schedule_(ScanSchedule::make()),
      options_(defaultOptions()) {}

std::string ScanObject::defaultScanIdentifier() {
  auto user = platform::userByUid(geteuid());
  // A uid without an account falls back to its number, so uid 501 would give "Scan This Mac ~
  // 501".
  std::string name = user ? user->name : std::to_string(geteuid());
  return std::string("Scan This Mac") + " ~ " + name;
}

std::string ScanObject::defaultScanName() { return platform::text::localizedString("Scan This Mac"); }

std::shared_ptr<ScanObject> ScanObject::defaultScan() {
  auto scan = make();
  scan->setAllLocalVolumes(true);
  scan->setScanName(defaultScanName());
  // Replaces the random identifier from the constructor, so repeated calls for the same user give
  // the same one. Its text is not localized, unlike the name, and so does not change with the
  // language.
  scan->setScanIdentifier(defaultScanIdentifier());
  scan->setScanGroupType(kScanObjectGroupTypePredefined);
  scan->scanItems().push_back(ScanItem::make("/"));
  return scan;
}

std::shared_ptr<ScanObject> ScanObject::finderItemScan() {
  auto scan = make();
  scan->setScanName("Finder Item Scan");
  scan->setScanIdentifier(platform::makeUuidString());
  scan->setScanGroupType(kScanObjectGroupTypeFinderItem);
  return scan;
}

// Builds a new dictionary on each call, so a definition can change its options without touching
// those of another.
platform::Dictionary ScanObject::defaultOptions() {
  platform::Dictionary options;
  options.set(scanOptionArchives, true);
  options.set(scanOptionPUA, true);
  options.set(scanOptionRemovePUA, false);
  options.set(scanThreatAction, scanThreatActionLog);
  options.set(scanThreatCleanupFailedAction, scanThreatActionLog);
  options.set(scanThreatMoveFolder, kScanThreatDefaultMoveFolder);
  return options;
}

// The group is compared for equality, not tested bit by bit: group 3 (1 + 2) matches neither value
// and is valid only with an item.
bool ScanObject::isScanValid() const {
  return !items_.empty() || groupType_ == kScanObjectGroupTypePredefined ||
         groupType_ == kScanObjectGroupTypeSystem;
}

// An abort wins even while the counting or scanning flag is still set.
bool ScanObject::isScanRunning() const { return (counting_ || scanning_) && !aborted_; }

std::optional<platform::Data> ScanObject::iconForScan() const {
  return delegate_ ? delegate_->iconForScan(*this) : std::nullopt;
}

std::optional<std::string> ScanObject::scopeForScan() const {
  return delegate_ ? delegate_->scopeForScan(*this) : std::nullopt;
}

std::string ScanObject::groupTypeDescription() const {
  static const std::pair<uint64_t, const char*> kNames[] = {
      {kScanObjectGroupTypePredefined, "Predefined"},
      {kScanObjectGroupTypeSystem, "System"},
      {kScanObjectGroupTypeUser, "User"},
      {kScanObjectGroupTypeFinderItem, "FinderItem"},
      {kScanObjectGroupTypeQuarantineItem, "QuarantineItem"},
      {kScanObjectGroupTypeFullSystemScan, "FullSystemScan"},
  };
  // The table runs from the lowest bit up and the first hit returns, so its order decides combined
  // groups: 12 (4 + 8) gives "User". A value with none of these bits, such as 64, falls through.
  for (const auto& [bit, name] : kNames) {
    if (groupType_ & bit) return name;
  }
  return "Unknown";
}

std::vector<std::string> ScanObject::allScanItems() const { return pathsOf(items_); }
std::vector<std::string> ScanObject::allExclusionItems() const { return pathsOf(exclusions_); }

platform::Dictionary ScanObject::dictionaryRepresentation() const {
  platform::Dictionary out;
  out.set("identifier", optionalText(identifier_));
  out.set("name", optionalText(name_));
  out.set("owner UID", ownerUID_);
  out.set("group type", groupType_);
  out.set("options", options_ ? platform::Value(*options_) : platform::Value());
  // A missing or blank log path leaves the key out altogether, whereas a missing name or
  // identifier is still listed with an empty value.
  if (!NSStringExtensions::isNilOrWhiteSpace(logPath_ ? std::optional<std::string_view>(*logPath_)
                                                      : std::nullopt)) {
    out.set("log path", *logPath_);
  }
  out.set("all local volumes", allLocalVolumes_);
  out.set("items", descriptionsOf(items_));
  out.set("exclusions", descriptionsOf(exclusions_));
  out.set("schedule", schedule_ ? platform::Value(schedule_->dictionaryRepresentation()) : platform::Value());
  return out;
}

platform::Dictionary ScanObject::dictionaryRepresentationForDescription() const {
  platform::Dictionary out = dictionaryRepresentation();
  out.set("group type", groupTypeDescription());
  // The key is present only if the log path passed the check in dictionaryRepresentation, so the
  // optional holds a value here.
  if (out.contains("log path")) out.set("log path", "'" + *logPath_ + "'");
  // Swaps the quoted descriptions for bare paths, so "'/a'" becomes "/a" and items without a path
  // disappear.
  out.set("items", textArray(allScanItems()));
  out.set("exclusions", textArray(allExclusionItems()));
  return out;
}

std::string ScanObject::description() const {
  return NSDictionaryExtensions::compactDescription(dictionaryRepresentationForDescription());
}

// The keys are a stored format: renaming one makes existing archives read it as missing. The
// delegate and the run state are left out.
void ScanObject::encodeWithCoder(platform::KeyedArchiver& coder) const {
  coder.encodeObject("identifier", optionalText(identifier_));
  coder.encodeObject("name", optionalText(name_));
  coder.encodeObject("logpath", optionalText(logPath_));
  coder.encodeInt64("group", static_cast<int64_t>(groupType_));
  coder.encodeInt64("owner", static_cast<int64_t>(ownerUID_));
  coder.encodeBool("localvolumes", allLocalVolumes_);
  coder.encodeArray("items", items_, platform::Mutability::Mutable);
  coder.encodeArray("exclusions", exclusions_, platform::Mutability::Mutable);
  // A definition without a schedule passes a null pointer here.
  coder.encodeObject("schedule", schedule_.get());
  coder.encodeObject("options", options_ ? platform::Value(*options_) : platform::Value(),
                     platform::Mutability::Mutable);
}

// The empty starting object matters: with the default constructor, an archive lacking options or
// an identifier would come back with default options or a random identifier.
std::shared_ptr<ScanObject> ScanObject::initWithCoder(platform::KeyedUnarchiver& coder) {
  // Every key is read with the class it must have; a key of another class
  // reads as missing and leaves its property empty.
  auto scan = std::make_shared<ScanObject>(Zeroed{});
  scan->setScanIdentifier(coder.decodeString("identifier"));
  scan->setScanName(coder.decodeString("name"));
  scan->setScanLogPath(coder.decodeString("logpath"));
  scan->setScanGroupType(static_cast<uint64_t>(coder.decodeInt64("group")));
  // Keeps the low 32 bits, so an owner stored as -2 and one stored as 4294967294 both read as
  // 4294967294.
  scan->setScanOwnerUID(
      static_cast<uint32_t>(static_cast<uint64_t>(coder.decodeInt64("owner")) & 0xFFFFFFFFu));
  scan->setAllLocalVolumes(coder.decodeBool("localvolumes"));
  // When the key is missing or holds no array, the list keeps its initial empty state.
  if (auto items = coder.decodeArrayOf<ScanItem>("items")) scan->setScanItems(std::move(*items));
  if (auto exclusions = coder.decodeArrayOf<ScanItem>("exclusions"))
    scan->setScanExclusions(std::move(*exclusions));
  scan->setScanSchedule(coder.decodeObject<ScanSchedule>("schedule"));
  scan->setScanOptions(coder.decodeDictionary("options"));
  return scan;
}

// The names must equal what archiveClassName returns for each class, and a new custom class inside
// a definition has to be added here before it can be decoded. The list is built once, on first
// use, and C++ makes that initialization thread-safe.
const platform::ArchiveClasses& scanArchiveClasses() {
  static const platform::ArchiveClasses classes = [] {
    platform::ArchiveClasses c;
    c.allow<ScanObject>("ScanObject");
    c.allow<ScanItem>("ScanItem");
    c.allow<ScanSchedule>("ScanSchedule");
    c.allow<ScanScheduleTime>("ScanScheduleTime");
    return c;
  }();
  return classes;
}

std::optional<platform::Data> scanObjectArchive(const ScanObject& scan) {
  return platform::KeyedArchiver::archivedData(scan);
}

std::shared_ptr<ScanObject> scanObjectFromArchive(std::span<const uint8_t> archive) {
  return platform::KeyedUnarchiver::unarchivedObject<ScanObject>(archive, scanArchiveClasses());
}

}  // namespace foundation
