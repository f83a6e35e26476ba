/*
 * Turns the property list of one older scan into a ScanObject. scanObjectFromOlderScan drives the
 * work: it rejects a blank name, takes a default scan and then fills in the group, items,
 * exclusions, options and schedule through the helpers above it. The helpers keep no state between
 * calls and are lenient: a missing key or a value of the wrong type gives a fallback or is
 * skipped, so the blank name is the one thing that stops a conversion.
 */
#include "configd/scans/OlderScanDefinition.h"

#include <cctype>

#include "foundation/extensions/CollectionExtensions.h"
#include "foundation/extensions/StringExtensions.h"
#include "foundation/scandefinition/ScanOptions.h"

namespace configd::scans {

using foundation::ScanItem;
using foundation::ScanObject;
using platform::Dictionary;
using platform::Value;

namespace {

// A missing value and one that is not a string are both passed on as no text and count as blank.
// scanObjectFromOlderScan relies on this when it dereferences the name as a string.
bool isBlank(const Value* text) {
  const std::string* s = text ? text->asString() : nullptr;
  return foundation::NSStringExtensions::isNilOrWhiteSpace(s ? std::optional<std::string_view>(*s)
                                                             : std::nullopt);
}

// The result is a reference, so the fallback is a static empty dictionary that outlives the call.
// Callers can chain lookups without checking, because a missing or mistyped entry behaves like an
// empty one.
const Dictionary& dictionaryIn(const Dictionary& dictionary, const char* key) {
  static const Dictionary kNone;
  const Value* value = dictionary.find(key);
  const Dictionary* nested = value ? value->asDictionary() : nullptr;
  return nested ? *nested : kNone;
}

bool flagIn(const Dictionary& dictionary, const char* key) {
  return foundation::NSDictionaryExtensions::boolValueForKey(dictionary, key);
}

// The whole text must be one letter, in either case: "m" becomes "M" and gives the move action,
// while "Move" becomes "MOVE" and falls to logging, as do a missing value and a number.
std::string_view fileActionOf(const Value* action) {
  const std::string* text = action ? action->asString() : nullptr;
  std::string upper;
  if (text) {
    for (unsigned char c : *text) upper.push_back(static_cast<char>(std::toupper(c)));
  }
  if (upper == "D") return foundation::scanThreatActionDelete;
  if (upper == "M") return foundation::scanThreatActionMove;
  if (upper == "C") return foundation::scanThreatActionCleanup;
  return foundation::scanThreatActionLog;
}

Dictionary olderScanOptions(const Dictionary& properties) {
  const Dictionary& options = dictionaryIn(properties, kQAVPreferenceScanOptions);
  const Dictionary& actions = dictionaryIn(properties, kQAVPreferenceScanActions);
  const Dictionary& threats = dictionaryIn(actions, "Threats");
  Dictionary out;
  out.set(foundation::scanOptionArchives, Value(flagIn(options, "archives")));
  out.set(foundation::scanOptionPUA, Value(flagIn(options, "pua")));
  // Removal is read from the actions dictionary, unlike the two flags before it, which come from
  // the options.
  out.set(foundation::scanOptionRemovePUA, Value(flagIn(actions, "puaRemoval")));
  // With disinfection the mapped action applies when clean-up fails; either
  // way it is the one that may move files.
  const std::string_view mapped = fileActionOf(threats.find("fileAction"));
  if (flagIn(actions, "disinfect")) {
    out.set(foundation::scanThreatAction, Value(foundation::scanThreatActionCleanup));
    out.set(foundation::scanThreatCleanupFailedAction, Value(mapped));
  } else {
    out.set(foundation::scanThreatAction, Value(mapped));
  }
  // The test is on the mapped action and not on scanThreatAction, so a move after a failed
  // clean-up gets its folder too. With disinfect on, fileAction "m" and no destination, the result
  // is clean-up first, then a move to the default folder.
  if (mapped == foundation::scanThreatActionMove) {
    const Value* destination = threats.find("destination");
    out.set(foundation::scanThreatMoveFolder,
            isBlank(destination) ? Value(foundation::kScanThreatDefaultMoveFolder) : *destination);
  }
  return out;
}

std::shared_ptr<foundation::ScanSchedule> olderSchedule(const Dictionary& properties) {
  auto schedule = foundation::ScanSchedule::make();
  schedule->setScanScheduleEnabled(flagIn(properties, kQAVPreferenceScheduleEnabled));
  if (const Value* last = properties.find(kQAVPreferenceScheduleLastRunDate); last && last->asDate()) {
    schedule->setScanLastScanned(*last->asDate());
  }
  const Value* days = properties.find(kQAVPreferenceScheduleDays);
  if (const platform::Array* dayList = days ? days->asArray() : nullptr) {
    // Walking the schedule's own day names means that unknown text adds no key and a repeated day
    // is set once. The listed text must be in lower case: "monday" switches on Monday, while
    // "Friday" matches nothing.
    for (const std::string& day : foundation::ScanSchedule::weekdayNames()) {
      std::string lower;
      for (unsigned char c : day) lower.push_back(static_cast<char>(std::tolower(c)));
      for (const Value& listed : *dayList) {
        if (listed == Value(lower)) {
          schedule->days().set(day, Value(true));
          break;
        }
      }
    }
  }
  const Value* times = properties.find(kQAVPreferenceScheduleTimes);
  if (const platform::Array* timeList = times ? times->asArray() : nullptr) {
    for (const Value& text : *timeList) {
      const std::string* s = text.asString();
      if (!s) continue;
      // A text that does not parse is skipped by itself; the other times keep their order, and
      // repeated ones are kept.
      if (auto time = parseOlderScheduleTime(*s)) {
        schedule->times().push_back(foundation::ScanScheduleTime::make(time->hour, time->minute));
      }
    }
  }
  return schedule;
}

// Digits from `at`, at least `least` and at most `most` of them.
std::optional<unsigned> digitsAt(std::string_view text, std::size_t& at, std::size_t least,
                                 std::size_t most) {
  unsigned value = 0;
  std::size_t count = 0;
  while (at < text.size() && count < most && std::isdigit(static_cast<unsigned char>(text[at]))) {
    value = value * 10 + static_cast<unsigned>(text[at] - '0');
    ++at;
    ++count;
  }
  // By now `at` has moved past the digits that were read, even when they are too few, so a caller
  // has to give up on nothing. The callers' limit of two digits keeps the value at 99 or less.
  if (count < least) return std::nullopt;
  return value;
}

// The cast matters where char is signed: isspace is undefined for negative values other than EOF.
bool isSpace(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::uint64_t olderScanGroupType(const Value& group) {
  static constexpr std::pair<const char*, std::uint64_t> kGroups[] = {
      {"GroupID: A Predefined Scan Identifier", foundation::kScanObjectGroupTypePredefined},
      {"GroupID: B System Scan Identifier", foundation::kScanObjectGroupTypeSystem},
      {"GroupID: C User Scan Identifier", foundation::kScanObjectGroupTypeUser},
      {"GroupID: D Finder Scan Identifier", foundation::kScanObjectGroupTypeFinderItem},
      {"GroupID: E Quarantined Items Scan Identifier", foundation::kScanObjectGroupTypeQuarantineItem},
      {"GroupID: F Full System Scan Identifier", foundation::kScanObjectGroupTypeFullSystemScan},
  };
  if (const std::string* text = group.asString()) {
    // The comparison is exact, including case and spacing, so a text that differs slightly is
    // treated as a system scan.
    for (const auto& [name, type] : kGroups) {
      if (*text == name) return type;
    }
  }
  return foundation::kScanObjectGroupTypeSystem;
}

std::optional<ClockTime> parseOlderScheduleTime(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  std::size_t at = 0;
  auto hour = digitsAt(text, at, 1, 2);
  // The bounds check comes before text[at++], which also steps over the colon. "930" ends here:
  // two digits give 93 and the next character is 0.
  if (!hour || at >= text.size() || text[at++] != ':') return std::nullopt;
  auto minute = digitsAt(text, at, 2, 2);
  if (!minute || *minute > 59) return std::nullopt;
  if (at < text.size() && text[at] == ':') {
    ++at;
    // Seconds are checked but not returned: "12:45:10 PM" gives 12:45, while "9:30:5" fails for
    // want of a second digit.
    auto second = digitsAt(text, at, 2, 2);
    if (!second || *second > 59) return std::nullopt;
  }
  while (at < text.size() && isSpace(text[at])) ++at;
  std::string rest;
  for (char c : text.substr(at))
    rest.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  // Spaces at the end were removed at the start, so an empty rest means that no AM or PM followed
  // and the 24-hour range applies.
  if (rest.empty()) {
    if (*hour > 23) return std::nullopt;
    return ClockTime{*hour, *minute};
  }
  if ((rest != "AM" && rest != "PM") || *hour < 1 || *hour > 12) return std::nullopt;
  // The remainder turns 12 into 0 before the afternoon's 12 is added: 12 AM gives 0, 12 PM gives
  // 12 and 9 PM gives 21.
  const unsigned clockHour = (*hour % 12) + (rest == "PM" ? 12 : 0);
  return ClockTime{clockHour, *minute};
}

std::shared_ptr<ScanObject> scanObjectFromOlderScan(const std::string& identifier, std::uint32_t owner,
                                                    const Dictionary& properties) {
  const Value* name = properties.find(kQAVPreferenceScanName);
  // Checked before a scan is made. The identifier and owner come from the arguments; entries for
  // them in the properties are not consulted.
  if (isBlank(name)) return nullptr;
  auto scan = ScanObject::defaultScan();
  scan->setScanIdentifier(identifier);
  scan->setScanOwnerUID(owner);
  scan->setScanName(*name->asString());
  const Value* group = properties.find(kQAVPreferenceScanGroup);
  scan->setScanGroupType(olderScanGroupType(group ? *group : Value()));
  scan->setAllLocalVolumes(flagIn(properties, kQAVPreferenceScanScopeLocalVolumes));

  foundation::ScanItems items;
  if (const Value* list = properties.find(kQAVPreferenceScanItems); list && list->isArray()) {
    for (const Value& element : *list->asArray()) {
      const Dictionary* entry = element.asDictionary();
      if (!entry) continue;
      const Value* path = entry->find(kQAVPreferenceScanItemPath);
      const std::string* text = path ? path->asString() : nullptr;
      // A dictionary without a text path still yields an item, one with no path, whereas an
      // element that is not a dictionary is dropped.
      items.push_back(ScanItem::make(text ? std::optional<std::string>(*text) : std::nullopt));
    }
  }
  // Set even when the list is empty, so the result does not depend on the items of the default
  // scan.
  scan->setScanItems(std::move(items));
  foundation::ScanItems exclusions;
  if (const Value* list = properties.find(kQAVPreferenceScanExcludedItems); list && list->isArray()) {
    for (const Value& element : *list->asArray()) {
      // Exclusions are plain strings, not dictionaries like the items, and other elements are
      // dropped.
      if (const std::string* path = element.asString()) exclusions.push_back(ScanItem::make(*path));
    }
  }
  scan->setScanExclusions(std::move(exclusions));
  scan->setScanOptions(olderScanOptions(properties));
  scan->setScanSchedule(olderSchedule(properties));
  return scan;
}

}  // namespace configd::scans
