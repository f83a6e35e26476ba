/*
 * Reads and updates threat records, which are property-list dictionaries owned by the caller, so
 * nothing is remembered between calls. Questions about past actions go through ThreatActionCodes,
 * which turns the stored entry into 32-bit codes, and several of them also weigh the record's
 * boolean flags. Component queries start from ThreatComponents, which yields an empty array when
 * the record has no usable list. A record without an actions entry counts as access denied, while
 * one with an empty list contains no action at all.
 */
#include "foundation/threat/ThreatDetail.h"

#include <algorithm>

namespace foundation {
namespace {

// A missing key reads as false; otherwise boolValue decides, so a stored 1 counts as set just like
// true.
bool flag(const platform::Dictionary& record, std::string_view key) {
  const platform::Value* value = record.find(key);
  return value && value->boolValue();
}

bool containsAny(const platform::Dictionary& record, std::initializer_list<int> actions) {
  return std::any_of(actions.begin(), actions.end(), [&](int a) { return ThreatContainsAction(record, a); });
}

// Elements that are not strings are dropped, so positions in the result need not match positions
// in the component list.
std::vector<std::string> stringsOf(const platform::Array& values) {
  std::vector<std::string> out;
  for (const auto& v : values) {
    if (const std::string* s = v.asString()) out.push_back(*s);
  }
  return out;
}

}  // namespace

bool QUMThreatClassIsFragment(int threatClass) { return threatClass == kQUMThreatClassFragment; }

void EnsureThreatComponentsMutable(platform::Dictionary& record) {
  // Components are values: every element is already a copy of its own, and
  // two equal components stay two independent dictionaries.
  (void)record;
}

void AddQUMEventThreatActionTypeToDictionary(int action, platform::Dictionary& record) {
  platform::Value code(static_cast<int64_t>(action));
  platform::Value* existing = record.find(QUMThreatActions);
  if (!existing) {
    record.set(QUMThreatActions, platform::Array{code});
  } else if (platform::Array* list = existing->asArray()) {
    list->push_back(code);
  } else {
    // The old value is copied out first, because set replaces the very entry that existing points
    // to.
    platform::Value single = *existing;
    record.set(QUMThreatActions, platform::Array{std::move(single), code});
  }
}

bool ThreatActionsContainAction(const platform::Array* actions, int action) {
  if (!actions) return action == kQUMEventThreatActionAccessDenied;
  return std::any_of(actions->begin(), actions->end(), [&](const platform::Value& v) {
    // Both sides are cut to 32 bits, so a stored 4294967301 (2^32 + 5) matches action 5 just as a
    // stored 5 does.
    return static_cast<uint32_t>(v.uint64Value()) == static_cast<uint32_t>(action);
  });
}

// A present value that is neither a list nor numeric yields an empty vector, not nullopt.
// ThreatContainsAction depends on the difference, since there only nullopt stands for access
// denied.
std::optional<std::vector<uint32_t>> ThreatActionCodes(const platform::Dictionary& record) {
  const platform::Value* value = record.find(QUMThreatActions);
  if (!value) return std::nullopt;
  std::vector<uint32_t> codes;
  if (const platform::Array* list = value->asArray()) {
    for (const auto& v : *list) codes.push_back(static_cast<uint32_t>(v.uint64Value()));
  } else if (value->isNumeric()) {
    codes.push_back(static_cast<uint32_t>(value->uint64Value()));
  }
  return codes;
}

bool ThreatContainsAction(const platform::Dictionary& record, int action) {
  auto codes = ThreatActionCodes(record);
  if (!codes) return ThreatActionsContainAction(nullptr, action);
  return std::find(codes->begin(), codes->end(), static_cast<uint32_t>(action)) != codes->end();
}

// Any one of the three follow-up flags overrides the disinfectable flag.
bool ThreatIsCleanupable(const platform::Dictionary& record) {
  if (flag(record, QUMThreatIsRebootRequired) || flag(record, QUMThreatIsManualCleanupRequired) ||
      flag(record, QUMThreatIsFullScanRequired)) {
    return false;
  }
  return flag(record, QUMThreatIsDisinfectable);
}

bool ThreatFailedAutomaticCleanup(const platform::Dictionary& record) {
  return flag(record, QUMThreatIsDisinfectable) &&
         containsAny(record,
                     {kQUMEventThreatActionDisinfectionFailed, kQUMEventThreatActionPartiallyCleanedUp});
}

bool ThreatHasBeenPartiallyCleanedUp(const platform::Dictionary& record) {
  return ThreatContainsAction(record, kQUMEventThreatActionPartiallyCleanedUp);
}

bool ThreatRequiresAuthenticatedCleanup(const platform::Dictionary& record) {
  auto codes = ThreatActionCodes(record);
  if (!codes || codes->empty()) return false;
  // Codes are appended as actions are taken, so the last one tells the present state: [1, 13]
  // gives true, while [11, 1] gives false because a cleanup followed the request.
  uint32_t last = codes->back();
  return last == kQUMEventThreatActionAuthenticatedCleanupRequired ||
         last == kQUMEventThreatActionNotMovedCleanupAvailable ||
         last == kQUMEventThreatActionNotDeletedCleanupAvailable;
}

bool ThreatHasBeenMoved(const platform::Dictionary& record) {
  return ThreatContainsAction(record, kQUMEventThreatActionMoved);
}

// An outstanding restart or full scan keeps the threat open: actions [3] with the full-scan flag
// set give false. The manual-cleanup flag is not consulted.
bool ThreatHasBeenEliminated(const platform::Dictionary& record) {
  return containsAny(record, {kQUMEventThreatActionCleanedUp, kQUMEventThreatActionDeleted,
                              kQUMEventThreatActionExtendedAttributeDeleted}) &&
         !flag(record, QUMThreatIsRebootRequired) && !flag(record, QUMThreatIsFullScanRequired);
}

bool ThreatFoundByOnAccess(const platform::Dictionary& record) {
  // Absence needs its own check because the on-access code is 0 and a missing type must not be
  // taken for it.
  const platform::Value* type = record.find(QUMThreatScanType);
  return type && type->int64Value(-1) == kQUMThreatScanTypeOnAccess;
}

const platform::Array& ThreatComponents(const platform::Dictionary& record) {
  // Static, so the returned reference outlives the call. In the other case the reference points
  // into the record and is good only while its component list stays in place.
  static const platform::Array kNone;
  const platform::Value* components = record.find(QUMThreatComponents);
  if (!components || !components->isArray()) return kNone;
  return *components->asArray();
}

// Both fields must be strings and match exactly, case included, within one component. The result
// points into the record, so it must not be used after the components change.
const platform::Dictionary* ThreatComponentWithLocationAndName(const platform::Dictionary& record,
                                                               std::string_view location,
                                                               std::string_view name) {
  for (const auto& component : ThreatComponents(record)) {
    const platform::Dictionary* d = component.asDictionary();
    if (!d) continue;
    const platform::Value* l = d->find(QUMThreatComponentLocationInformation);
    const platform::Value* n = d->find(QUMThreatComponentName);
    if (l && n && l->asString() && n->asString() && *l->asString() == location && *n->asString() == name)
      return d;
  }
  return nullptr;
}

platform::Array ThreatComponentKeyObjects(const platform::Dictionary& record, std::string_view key) {
  platform::Array out;
  for (const auto& component : ThreatComponents(record)) {
    if (const platform::Value* v = component.find(key)) out.push_back(*v);
  }
  return out;
}

std::vector<std::string> ThreatComponentFilePaths(const platform::Dictionary& record) {
  return stringsOf(ThreatComponentKeyObjects(record, QUMThreatComponentFilePath));
}

std::vector<std::string> ThreatComponentOriginalFilePaths(const platform::Dictionary& record) {
  return stringsOf(ThreatComponentKeyObjects(record, QUMThreatComponentOriginalFilePath));
}

void ThreatLimitToMaxComponents(platform::Dictionary& record) {
  platform::Value* components = record.find(QUMThreatComponents);
  platform::Array* list = components ? components->asArray() : nullptr;
  if (!list || list->size() <= kMaxThreatComponents) return;
  // The oldest entries go first: with 1001 components the range is begin to begin + 1, so one is
  // erased. The early return above keeps end minus 1000 from falling before begin.
  list->erase(list->begin(), list->end() - static_cast<std::ptrdiff_t>(kMaxThreatComponents));
  record.set(QUMThreatComponentsTruncated, true);
}

}  // namespace foundation
