#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/Value.h"

// The threat record: one property-list dictionary that carries a found threat
// and what was done about it between processes, its keys, its action codes and
// the helpers that read and change it.
namespace foundation {

// Top-level keys.
inline constexpr std::string_view QUMThreatDateDetected = "DateDetected";
inline constexpr std::string_view QUMThreatClass = "ThreatClass";
inline constexpr std::string_view QUMThreatName = "ThreatName";
inline constexpr std::string_view QUMThreatLongName = "ThreatLongName";
inline constexpr std::string_view QUMThreatSubTypeNum = "ThreatSubTypeNum";
inline constexpr std::string_view QUMThreatIsDisinfectable = "IsDisinfectable";
inline constexpr std::string_view QUMThreatOnAccessCleanupStarted = "OnAccessCleanupStarted";
inline constexpr std::string_view QUMThreatIsFullScanRequired = "IsFullScanRequired";
inline constexpr std::string_view QUMThreatIsSingleComponent = "IsSingleComponent";
inline constexpr std::string_view QUMThreatIsRebootRequired = "IsRebootRequired";
inline constexpr std::string_view QUMThreatIsManualCleanupRequired = "IsManualCleanupRequired";
inline constexpr std::string_view QUMThreatSerialisation = "Serialisation";
inline constexpr std::string_view QUMThreatScanType = "ScanType";
inline constexpr std::string_view QUMThreatComponents = "ThreatComponents";
inline constexpr std::string_view QUMThreatComponentsTruncated = "ThreatComponentsTruncated";
inline constexpr std::string_view QUMThreatActions = "Actions";

// Keys of a component dictionary.
inline constexpr std::string_view QUMThreatComponentIsSecondary = "IsSecondary";
inline constexpr std::string_view QUMThreatComponentLocationInformation = "LocationInformation";
inline constexpr std::string_view QUMThreatComponentFilePath = "FilePath";
inline constexpr std::string_view QUMThreatComponentName = "ComponentName";
inline constexpr std::string_view QUMThreatComponentType = "ComponentType";
inline constexpr std::string_view QUMThreatComponentDisinfectionResult = "DisinfectionResult";
inline constexpr std::string_view QUMThreatComponentOriginalFilePath = "OriginalFilePath";
inline constexpr std::string_view QUMThreatComponentOriginalLocation = "OriginalLocation";

// Threat classes with a meaning of their own.
inline constexpr int kQUMThreatClassFragment = 2;
inline constexpr int kQUMThreatClassPUA = 4;
// The scan type of an on-access detection.
inline constexpr int kQUMThreatScanTypeOnAccess = 0;

inline constexpr uint64_t kMaxThreatComponents = 1000;

// The action codes kept in "Actions", in the order the actions were taken.
enum QUMEventThreatActionType : int {
  kQUMEventThreatActionAccessDenied = 0,
  kQUMEventThreatActionCleanedUp = 1,
  kQUMEventThreatActionMoved = 2,
  kQUMEventThreatActionDeleted = 3,
  kQUMEventThreatActionCleanupNotAvailable = 4,
  kQUMEventThreatActionDisinfectionFailed = 5,
  kQUMEventThreatActionMoveFailed = 6,
  kQUMEventThreatActionDeleteFailed = 7,
  kQUMEventThreatActionExtendedAttributeDeleted = 8,
  kQUMEventThreatActionExtendedAttributeDeleteFailed = 9,
  kQUMEventThreatActionPartiallyCleanedUp = 10,
  kQUMEventThreatActionAuthenticatedCleanupRequired = 11,
  kQUMEventThreatActionNotMovedCleanupAvailable = 12,
  kQUMEventThreatActionNotDeletedCleanupAvailable = 13,
};

bool QUMThreatClassIsFragment(int threatClass);
// Keeps every component a dictionary of its own (values here are never
// shared, so each component can be changed on its own already).
void EnsureThreatComponentsMutable(platform::Dictionary& record);
// Appends the code to "Actions" (a single value v becomes [v, code]).
void AddQUMEventThreatActionTypeToDictionary(int action, platform::Dictionary& record);
// For nil actions YES exactly for code 0; otherwise whether any element's
// unsigned 32-bit value is the code.
bool ThreatActionsContainAction(const platform::Array* actions, int action);
bool ThreatContainsAction(const platform::Dictionary& record, int action);
bool ThreatIsCleanupable(const platform::Dictionary& record);
bool ThreatFailedAutomaticCleanup(const platform::Dictionary& record);
bool ThreatHasBeenPartiallyCleanedUp(const platform::Dictionary& record);
bool ThreatRequiresAuthenticatedCleanup(const platform::Dictionary& record);
bool ThreatHasBeenMoved(const platform::Dictionary& record);
bool ThreatHasBeenEliminated(const platform::Dictionary& record);
bool ThreatFoundByOnAccess(const platform::Dictionary& record);
// The first component with that location information and name, or nullptr.
const platform::Dictionary* ThreatComponentWithLocationAndName(const platform::Dictionary& record,
                                                               std::string_view location,
                                                               std::string_view name);
// The key's values in the components, in order, skipping components without it.
platform::Array ThreatComponentKeyObjects(const platform::Dictionary& record, std::string_view key);
std::vector<std::string> ThreatComponentFilePaths(const platform::Dictionary& record);
std::vector<std::string> ThreatComponentOriginalFilePaths(const platform::Dictionary& record);
// Keeps the last 1000 components and marks the record truncated.
void ThreatLimitToMaxComponents(platform::Dictionary& record);

// The action codes of a record as its readers see them: nothing when
// "Actions" is absent; a single number stands for a one-element list.
std::optional<std::vector<uint32_t>> ThreatActionCodes(const platform::Dictionary& record);
// The record's components, empty when there are none.
const platform::Array& ThreatComponents(const platform::Dictionary& record);

}  // namespace foundation
